/*
 * Acts on update hints by working directly on the document: it registers as a view, and OnUpdate
 * hands each hint to the matching operation. Measuring and loading both end in a fit of the two
 * axes, and a failed fit is reported through the message sink. Changing the location list keeps
 * positions and widths in step and discards the profiles.
 */
#include "app/HeadlessForm.h"

#include "app/ZelDoc.h"
#include "platform/oledate/OleDateTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace zel {

namespace {

constexpr const char* kCannotCompute = "Could not compute M\xC2\xB2 parameters!";

// Both axes are fitted before either result is judged, so a failure in X does not keep Y from
// being computed. A result of -1 still counts as success.
bool FitBoth(CZelDoc& doc)
{
    const std::int32_t x = doc.FitAxis(0, doc.m_bWeightFit);
    const std::int32_t y = doc.FitAxis(1, doc.m_bWeightFit);
    return x >= -1 && y >= -1;
}

} // namespace

HeadlessForm::HeadlessForm(CZelDoc& doc, MessageSink& messages) : m_doc(doc), m_messages(messages)
{
    m_doc.AddView(this);
}

HeadlessForm::~HeadlessForm()
{
    m_doc.RemoveView(this);
}

void HeadlessForm::OnUpdate(CView*, long hint, void* object)
{
    switch (hint) {
    case HINT_SELECT_MODE:
        // The pointer holds the mode number itself, not an address.
        m_doc.SetMode(static_cast<std::uint16_t>(reinterpret_cast<std::intptr_t>(object)));
        break;
    case HINT_MEASURE: {
        const BOOL ok = MeasureCompute();
        if (object != nullptr) {
            *static_cast<bool*>(object) = ok != FALSE;
        }
        break;
    }
    case HINT_ADD_LOCATION: {
        const float position = *static_cast<const float*>(object);
        // NaN fails both comparisons and is dropped like a value out of range, without a message.
        if (position >= 0.0f && position <= 500.0f) {
            AddLocation(position);
        }
        break;
    }
    case HINT_DELETE_LOCATIONS:
        DeleteAllLocations();
        break;
    case HINT_DOCUMENT_LOADED:
        DocumentLoaded();
        break;
    default:
        break;
    }
}

BOOL HeadlessForm::MeasureCompute()
{
    CParameters& record = m_doc.m_params;
    record.m_bUsePreviousSettings = FALSE;
    m_doc.SelectScanHead(TRUE);
    const bool iso = m_doc.m_wCurrentMode == 2;
    BOOL ok = FALSE;
    if (iso) {
        m_doc.ClearProfiles();
        ok = m_doc.MeasureIso();
    } else {
        ok = m_doc.MeasureRayleigh();
    }
    if (!ok) {
        return FALSE;
    }
    if (!FitBoth(m_doc)) {
        m_messages.ShowMessage(kCannotCompute, MB_ICONINFORMATION);
        return FALSE;
    }
    // Stamped only after the run and both fits succeed, so a failed attempt keeps the earlier
    // time.
    record.m_dtMeasurement = COleDateTime::GetCurrentTime();
    return TRUE;
}

void HeadlessForm::AddLocation(float position)
{
    CParameters& record = m_doc.m_params;
    char text[64];
    // Rounding through text gives the same float for every input that prints alike, which makes
    // the == test for duplicates below reliable: 12.346 and 12.35 both become 12.35.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(position));
    const float p = std::strtof(text, nullptr);

    std::vector<float>& positions = record.m_lstPosition;
    std::size_t k = 0;
    if (!positions.empty()) {
        // Stops at the first position not below p, or at the last one. With 10, 20, 30 and p = 25
        // it stops at 30 and inserts before it; with p = 40 it also stops at 30, and the check
        // below moves k to the end.
        while (p > positions[k] && k + 1 < positions.size()) {
            ++k;
        }
        if (p == positions[k]) {
            m_messages.ShowMessage("Duplicate position: You already entered this position.",
                                   MB_ICONWARNING);
            return;
        }
        if (positions[k] < p) {
            k = positions.size();
        }
    }
    const auto at = static_cast<std::ptrdiff_t>(k);
    positions.insert(positions.begin() + at, p);
    for (std::vector<float>& widths : record.m_lstWidth) {
        // A width list shorter than the position list gets its -1 at its own end, since an
        // iterator past the end would be invalid.
        widths.insert(widths.begin() + std::min<std::ptrdiff_t>(at, std::ssize(widths)), -1.0f);
    }
    record.m_bUsePreviousSettings = FALSE;
    m_doc.ClearProfiles();
}

void HeadlessForm::DeleteAllLocations()
{
    CParameters& record = m_doc.m_params;
    record.m_lstPosition.clear();
    record.m_lstWidth[0].clear();
    record.m_lstWidth[1].clear();
    record.m_lstSettings.clear();
    m_doc.ClearProfiles();
}

void HeadlessForm::DocumentLoaded()
{
    // One negative width on either axis marks an unmeasured location, and then no fit is made.
    for (float width : m_doc.m_params.m_lstWidth[0]) {
        if (width < 0.0f) {
            return;
        }
    }
    for (float width : m_doc.m_params.m_lstWidth[1]) {
        if (width < 0.0f) {
            return;
        }
    }
    const std::uint16_t mode = m_doc.m_wCurrentMode;
    if (mode != 3) {
        m_doc.SetMode(3);
        // The result of this extra fit is ignored; only a failure in the record's own mode is
        // reported.
        FitBoth(m_doc);
        m_doc.SetMode(mode);
    }
    if (!FitBoth(m_doc)) {
        m_messages.ShowMessage(kCannotCompute, MB_ICONINFORMATION);
    }
}

} // namespace zel
