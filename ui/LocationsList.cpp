// The measurement locations panel of CZelView: adding a typed location in order (rounded to two
// decimals, duplicates refused), deleting the picked one or all, and the list view that shows
// each location with the widths measured there. The record's positions, its two width lists
// and the list's rows change together, at the same index.
#include "app/ZelDoc.h"
#include "platform/core/MessageSink.h"
#include "resources/FormControlIds.h"
#include "ui/DataExchange.h"
#include "ui/TextFormat.h"
#include "ui/ZelView.h"

#include <algorithm>
#include <iterator>

namespace zel {

using namespace form;

namespace {

// Both limits are themselves accepted: 0 and 500 pass the range test, which refuses only what lies
// outside them.
constexpr float kLocationMin = 0.0f;
constexpr float kLocationMax = 500.0f;

// Pads to at least six characters so the decimals line up in a column: 12.5 gives " 12.50" and 100
// gives "100.00".
std::string CellText(float value)
{
    return FormatText("%6.2f", static_cast<double>(value));
}

} // namespace

// The counterpart of PickLocationRow: typing offers Add and withdraws Delete, picking a row does
// the reverse. The text is not judged here, only when Add is pressed.
void CZelView::OnLocationEditChange()
{
    m_model.Enable(kAddLocation, true);
    m_model.SetDefaultButton(kAddLocation, true);
    m_model.SetDefaultButton(kDeleteLocation, false);
    m_model.Enable(kDeleteLocation, false);
}

// The order matters: ValidateNewLocation fills newLocation, which AddLocation then reads. A
// refused value stays in the field with the focus on it, ready to be corrected.
void CZelView::OnAddLocation()
{
    if (!TakeFields()) {
        return;
    }
    if (ValidateNewLocation()) {
        AddLocation();
    } else {
        m_model.SetFocus(kNewLocation);
    }
}

// Sets newLocation even when it returns FALSE, so the member may be used only after TRUE.
BOOL CZelView::ValidateNewLocation()
{
    const std::string& text = m_model.Text(kNewLocation);
    const LeadingNumber number = ScanLeadingNumber(text);
    newLocation = static_cast<float>(number.value);
    // Text left over after the number, as in "12a", is refused. An empty field passes this test,
    // as no end lies below a size of 0, and is judged by the value the scan returns.
    if (number.end < text.size()) {
        m_services.messages.ShowMessage(kNumberPrompt, MB_ICONWARNING);
        return FALSE;
    }
    // The range is tested before rounding: 500.004 is refused although it would round to 500.00.
    if (newLocation < kLocationMin || newLocation > kLocationMax) {
        m_services.messages.ShowMessage(RangePrompt(kLocationMin, kLocationMax), MB_ICONWARNING);
        return FALSE;
    }
    return TRUE;
}

void CZelView::AddLocation()
{
    // Rounding by way of the text makes entries that read alike the same float: 12.346 and 12.35
    // both become the value parsed from "12.35", so the second counts as a duplicate.
    const auto p =
        static_cast<float>(ParseDecimal(FormatText("%.2f", static_cast<double>(newLocation))));

    // The field is cleared before the insertion is tried, so a refused duplicate also leaves it
    // empty with Add disabled.
    m_model.SetText(kNewLocation, "");
    m_model.SetDefaultButton(kAddLocation, false);
    m_model.Enable(kAddLocation, false);
    m_model.SetFocus(kNewLocation);
    const std::string text = CellText(p);

    // Must be read before InsertLocation, which changes the list it looks at.
    const bool first = m_doc.m_params.m_lstPosition.empty();
    const std::optional<std::size_t> row = m_doc.InsertLocation(p);
    // A duplicate returns before the row and the count are touched, so list and record stay in
    // step.
    if (!row) {
        m_services.messages.ShowMessage(kDuplicatePositionText, MB_ICONWARNING);
        return;
    }
    // The row goes in at the index the document chose, which keeps it level with its position and
    // widths in the record.
    m_model.InsertRow(kLocationList, static_cast<int>(*row), text);
    // The first location ends here: the previous-settings box, the command state, the profiles and
    // the result flags are left as they are.
    if (first) {
        ++m_state.locationCount;
        SetLocationCountText();
        return;
    }

    ++m_state.locationCount;
    SetLocationCountText();
    UncheckUsePreviousSettings();
    UpdateCommandState();
    // The size already includes the new location, so adding the tenth moves the focus and the
    // default button on to the measurement.
    if (m_doc.m_params.m_lstPosition.size() >= 10) {
        m_model.SetDefaultButton(kAddLocation, false);
        m_model.SetFocus(kMeasureCompute);
        m_model.SetDefaultButton(kMeasureCompute, true);
    }
    // The old profiles and results belong to the former set of locations. They are dropped before
    // the redraw, which reads the document and these flags.
    m_doc.ClearProfiles();
    m_state.resultsValid = false;
    m_state.plotValid = false;
    UpdateResults(true);
    if (m_state.displayMode == 0) {
        DrawProfiles(true);
    } else {
        DrawWidthPlot();
    }
}

void CZelView::OnDeleteLocation()
{
    const int i = m_model.GetSelectionMark(kLocationList);
    // This test must come before the cast below: a mark of -1 would become a huge index.
    if (i < 0 || i >= m_model.RowCount(kLocationList)) {
        return;
    }
    // The same index is removed from the record and from the list, so no other row changes its
    // partner.
    m_doc.DeleteLocation(static_cast<std::size_t>(i));

    m_model.DeleteRow(kLocationList, i);
    --m_state.locationCount;
    SetLocationCountText();

    m_model.SetDefaultButton(kDeleteLocation, false);
    m_model.Enable(kDeleteLocation, false);
    m_model.SetText(kNewLocation, "");
    // Counted after the deletion: going from ten locations to nine opens the field again.
    if (m_doc.m_params.m_lstPosition.size() < 10) {
        m_model.Enable(kNewLocation, true);
    }
    m_model.SetDefaultButton(kAddLocation, false);
    m_model.Enable(kAddLocation, false);
    m_model.SetFocus(kLocationList);

    UpdateCommandState();
    m_doc.ClearProfiles();
    m_state.resultsValid = false;
    // The widths of the remaining rows are still good, so the plot stays valid unless a row lacks
    // its first width. Cell 0 is the location and cell 1 the width of axis 0; deleting the only
    // unmeasured row can thus make the plot valid again.
    m_state.plotValid = true;
    for (const std::vector<std::string>& row : m_model.Get(kLocationList).rows) {
        if (row.size() < 2 || row[1].empty()) {
            m_state.plotValid = false;
            break;
        }
    }
    UpdateResults(true);
    if (m_state.displayMode == 1) {
        DrawWidthPlot();
    } else {
        DrawProfiles(true);
    }
}

// The same sequence as OnDeleteLocation, but the plot becomes invalid outright because no widths
// remain, and the focus is left where it is.
void CZelView::DeleteAllLocations()
{
    m_doc.DeleteAllLocations();
    m_model.DeleteAllRows(kLocationList);
    m_state.locationCount = 0;
    m_model.SetText(kLocationCount, "0");
    m_model.SetDefaultButton(kDeleteLocation, false);
    m_model.Enable(kDeleteLocation, false);
    m_model.SetText(kNewLocation, "");
    m_model.Enable(kNewLocation, true);
    m_model.SetDefaultButton(kAddLocation, false);
    m_model.Enable(kAddLocation, false);
    UpdateCommandState();
    m_doc.ClearProfiles();
    m_state.resultsValid = false;
    m_state.plotValid = false;
    UpdateResults(true);
    if (m_state.displayMode == 1) {
        DrawWidthPlot();
    } else {
        DrawProfiles(true);
    }
}

// Rebuilds the list from the record, rows first, since a width can only be written into a row that
// exists. The validity flags can be cleared here but are not set.
void CZelView::RefreshLocationList()
{
    const CParameters& record = m_doc.m_params;
    m_model.DeleteAllRows(kLocationList);
    for (float position : record.m_lstPosition) {
        m_model.InsertRow(kLocationList, m_model.RowCount(kLocationList), CellText(position));
    }
    for (int axis = 0; axis < 2; ++axis) {
        const std::vector<float>& widths = record.m_lstWidth[axis];
        const std::size_t rows = static_cast<std::size_t>(m_model.RowCount(kLocationList));
        for (std::size_t j = 0; j < widths.size(); ++j) {
            std::string text;
            // A negative width stands for "not measured": its cell stays empty and both results
            // and plot become invalid, even when the entry lies past the last row. A width of 0 is
            // shown as a number.
            if (widths[j] < 0.0f) {
                m_state.resultsValid = false;
                m_state.plotValid = false;
            } else {
                text = CellText(widths[j]);
            }
            // A width list longer than the location list has no row to show the rest in.
            if (j < rows) {
                m_model.SetCellText(kLocationList, static_cast<int>(j), axis + 1, text);
            }
        }
    }
    // The rows are the record's locations: a sweep replaces them with its planes.
    m_state.locationCount = static_cast<short>(record.m_lstPosition.size());
    m_model.SetText(kLocationCount, FormatText("%d", m_state.locationCount));
    m_model.Repaint(kLocationList);
}

// Loads the location of a row into the edit field and offers Delete. A row outside the list or the
// record is ignored, so callers may pass a computed index unchecked.
void CZelView::PickLocationRow(int row)
{
    const std::vector<float>& positions = m_doc.m_params.m_lstPosition;
    if (row < 0 || row >= m_model.RowCount(kLocationList) ||
        static_cast<std::size_t>(row) >= positions.size()) {
        return;
    }
    m_model.SetText(kNewLocation, CellText(positions[static_cast<std::size_t>(row)]));
    m_model.SetDefaultButton(kDeleteLocation, true);
    m_model.Enable(kDeleteLocation, true);
    m_model.Enable(kNewLocation, true);
    m_model.SetDefaultButton(kAddLocation, false);
    m_model.Enable(kAddLocation, false);
}

int CZelView::OnLocationClick()
{
    PickLocationRow(m_model.GetSelectionMark(kLocationList));
    return 0;
}

// Works out the row the key leads to from the current mark: at row 3, Up picks 2 and Down picks 4.
// Up at row 0 gives -1, which PickLocationRow ignores; other keys pick the marked row again.
void CZelView::OnLocationKeyDown(int key)
{
    if (key == kKeyDelete) {
        OnDeleteLocation();
        return;
    }
    int j = m_model.GetSelectionMark(kLocationList);
    if (key == kKeyUp) {
        --j;
    } else if (key == kKeyDown) {
        ++j;
    }
    PickLocationRow(j);
}

} // namespace zel
