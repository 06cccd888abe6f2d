// The laser and lens parameters panel of CZelView: Modify, Validate and Cancel, the pulsed
// laser's rate field, the focal length that follows the wavelength and the lens, the rotation
// list, and the copies between the view's fields and the record.
#include "app/ZelDoc.h"
#include "platform/oledate/OleDateTime.h"
#include "resources/FormControlIds.h"
#include "ui/DataExchange.h"
#include "ui/FormLayout.h"
#include "ui/TextFormat.h"
#include "ui/ZelView.h"

namespace zel {

using namespace form;

namespace {

// The rotation list's entries and the texts searched for in it both come from here. A different
// format in one place would make FindStringExact miss.
std::string Hundredths(float value)
{
    return FormatText("%.2f", static_cast<double>(value));
}

} // namespace

// A null stamp gives an empty text. A valid stamp that cannot be formatted is treated like an
// invalid one and gives the fixed invalid text.
std::string MeasurementTimeText(const COleDateTime& stamp)
{
    switch (stamp.GetStatus()) {
    case COleDateTime::null:
        return {};
    case COleDateTime::valid:
        if (std::optional<std::string> text = stamp.FormatLocale()) {
            return *text;
        }
        return kInvalidDateTimeText;
    default:
        return kInvalidDateTimeText;
    }
}

void CZelView::ShowFocalLength(float value)
{
    m_model.SetText(kFocalLength, Hundredths(value));
}

// Opens the parameter controls for editing and swaps Modify for Validate and Cancel. The enabled
// state of the focal length and pulse rate comes from the record: the first needs lens 0, the
// second a pulsed laser.
void CZelView::OnModifyParameters()
{
    const CParameters& record = m_doc.m_params;
    for (int id : {kWavelength, kLaserLensDistance, kLensScanHeadDistance}) {
        m_model.Enable(id, true);
    }
    // Kept so that OnCancelParameters can select this lens again, since OnLensSelect changes the
    // document's lens while editing is still going on.
    savedLensIndex = record.m_nLensIndex;
    m_model.Enable(kFocalLength, savedLensIndex == 0);
    m_model.Enable(kPulsedLaser, true);
    m_model.Enable(kPulseRateLabel, record.m_bPulsed != 0);
    m_model.Enable(kPulseRate, record.m_bPulsed != 0);
    for (int id :
         {kRotationLabel, kRotationList, kLensList, kLaserType, kOperator, kMeasurementTime}) {
        m_model.Enable(id, true);
    }
    m_model.Enable(kModify, false);
    m_model.Enable(kValidate, true);
    m_model.Enable(kCancelParameters, true);
    m_model.SetDefaultButton(kModify, false);
    // Set before UpdateCommandState, which takes the editing flag into account.
    m_state.editingParameters = true;
    UpdateCommandState();
    // The waist measurement stays disabled while editing; both Validate and Cancel enable it
    // again.
    m_model.Enable(kWaistMeasurement, false);
    ShowFocalLength(record.m_fFocalLength);
}

// Ends editing by writing the fields to the document. If TakeFields fails, the method returns
// before touching a control, so editing stays open with the user's entries.
void CZelView::OnValidateParameters()
{
    if (!TakeFields()) {
        return;
    }
    for (int id : {kWavelength, kLaserLensDistance, kLensScanHeadDistance, kFocalLength,
                   kPulsedLaser, kPulseRateLabel, kPulseRate, kRotationLabel, kRotationList,
                   kLensList, kLaserType, kOperator, kMeasurementTime}) {
        m_model.Enable(id, false);
    }
    m_model.Enable(kModify, true);
    m_model.Enable(kValidate, false);
    m_model.Enable(kCancelParameters, false);
    m_model.SetDefaultButton(kValidate, false);
    m_model.Enable(kWaistMeasurement, true);
    // The check box is read here because ApplyParameters builds its setup from the fields and not
    // from the controls.
    m_state.fields.pulsedLaser = m_model.IsChecked(kPulsedLaser);
    ApplyParameters();
    m_state.editingParameters = false;
    UpdateCommandState();
    // The Rayleigh results and profiles were obtained with the previous parameters, so they are
    // cleared and the result cells are marked invalid before the panel is refreshed.
    m_doc.ClearRayleighResults();
    m_doc.ClearProfiles();
    m_state.resultsValid = false;
    UpdateResults(true);
    if (m_state.displayMode == 0) {
        DrawProfiles(true);
    }
}

// Puts the old values back by setting the controls and then calling the same handlers a user's
// choice would run. Those handlers may enable controls, so the disabling has to come after each
// call.
void CZelView::OnCancelParameters()
{
    const CParameters& record = m_doc.m_params;
    ShowFields();
    for (int id : {kWavelength, kLaserLensDistance, kLensScanHeadDistance, kLaserType, kOperator,
                   kMeasurementTime}) {
        m_model.Enable(id, false);
    }
    m_model.Enable(kModify, true);
    m_model.Enable(kValidate, false);
    m_model.Enable(kCancelParameters, false);
    m_model.SetDefaultButton(kCancelParameters, false);
    m_model.SetCheck(kPulsedLaser, record.m_bPulsed != 0);
    // With a pulsed laser this rewrites the rate from the record but also enables its field, which
    // the loop further down disables again.
    OnPulsedLaser();
    if (rotationFrequency != record.m_fRotationFrequency) {
        rotationFrequency = record.m_fRotationFrequency;
        // If the list has no entry with this text, the selection stays as it is, while
        // rotationFrequency has already been restored.
        const int entry = m_model.FindStringExact(kRotationList, Hundredths(rotationFrequency));
        if (entry >= 0) {
            m_model.SetCurSel(kRotationList, entry);
        }
    }
    for (int id : {kPulsedLaser, kPulseRateLabel, kPulseRate, kRotationLabel, kRotationList}) {
        m_model.Enable(id, false);
    }
    // OnLensSelect works from the list's selection, so the saved index is set first. The call then
    // passes the lens on to the document, undoing a choice made during editing.
    m_model.SetCurSel(kLensList, savedLensIndex);
    OnLensSelect();
    m_model.Enable(kLensList, false);
    // Needed after OnLensSelect, which enables this field when the restored lens is 0.
    m_model.Enable(kFocalLength, false);
    m_state.editingParameters = false;
    UpdateCommandState();
    m_model.Enable(kWaistMeasurement, true);
}

// Checking the box loads the rate from the record with one decimal, 1000 as "1000.0", replacing
// text typed before. Unchecking only disables the field and keeps its text.
void CZelView::OnPulsedLaser()
{
    if (m_model.IsChecked(kPulsedLaser)) {
        m_model.Enable(kPulseRateLabel, true);
        m_model.Enable(kPulseRate, true);
        m_model.SetText(kPulseRate,
                        FormatText("%.1f", static_cast<double>(m_doc.m_params.m_fRepRate)));
    } else {
        m_model.Enable(kPulseRateLabel, false);
        m_model.Enable(kPulseRate, false);
    }
}

// With lens 0 the focal length is the user's own and does not follow the wavelength. For other
// lenses the document receives the new wavelength and the focal length is read back from it. Text
// after the leading number is ignored, so "1064x" counts as 1064.
void CZelView::OnWavelengthChange()
{
    if (lensIndex == 0) {
        return;
    }
    const auto wavelength = static_cast<float>(ScanLeadingNumber(m_model.Text(kWavelength)).value);
    m_state.fields.wavelength = wavelength;
    m_doc.SetWavelength(wavelength);
    ShowFocalLength(m_doc.m_params.m_fFocalLength);
}

// Entry 0 stands for a focal length typed by the user; other entries take theirs from the
// document. No selection (-1) changes nothing.
void CZelView::OnLensSelect()
{
    const int s = m_model.GetCurSel(kLensList);
    if (s < 0) {
        return;
    }
    lensIndex = s;
    if (s == 0) {
        m_model.Enable(kFocalLength, true);
        m_doc.SetUserFocalLength(userFocalLength);
        m_doc.SelectLens(0);
        ShowFocalLength(userFocalLength);
    } else {
        // Saves the number in the field before the lens's own value replaces it. With 100.00 typed
        // under entry 0, choosing lens 2 and then entry 0 again brings back 100.00.
        userFocalLength = static_cast<float>(ScanLeadingNumber(m_model.Text(kFocalLength)).value);
        m_model.Enable(kFocalLength, false);
        m_doc.SelectLens(s);
        ShowFocalLength(m_doc.m_params.m_fFocalLength);
    }
}

// Uses the list index directly in rotationSpeeds, so the entries must stand in the order in which
// FillRotationList added them.
void CZelView::OnRotationSelect()
{
    const int s = m_model.GetCurSel(kRotationList);
    if (s >= 0 && static_cast<std::size_t>(s) < rotationSpeeds.size()) {
        rotationFrequency = rotationSpeeds[static_cast<std::size_t>(s)];
    }
}

// Collects the setup from the view's fields as last taken, so text typed since then is not
// included. Lens and rotation come from members of their own, which their list handlers keep
// current.
MeasurementSetup CZelView::CurrentSetup() const
{
    const BoundFields& f = m_state.fields;
    MeasurementSetup setup;
    setup.lensIndex = lensIndex;
    setup.focalLength = f.focalLength;
    setup.lensScanHeadDistance = f.lensScanHeadDistance;
    setup.laserLensDistance = f.laserLensDistance;
    setup.wavelength = f.wavelength;
    setup.pulsedLaser = f.pulsedLaser;
    setup.pulseRate = f.pulseRate;
    setup.rotationFrequency = rotationFrequency;
    setup.usePreviousSettings = f.usePreviousSettings;
    setup.laserType = f.laserType;
    setup.operatorName = f.operatorName;
    // False only on the Alignment tab; with no tab selected (-1) it is true.
    setup.applyToProfiler = SelectedTab(m_model) != kAlignmentTab;
    return setup;
}

void CZelView::ApplyParameters()
{
    m_doc.ApplyMeasurementSetup(CurrentSetup());
}

// Copies the record into the view's fields. Of the controls it sets only the rotation list, and
// only if that list already has an entry with the matching text.
void CZelView::LoadParameters()
{
    const CParameters& record = m_doc.m_params;
    BoundFields& f = m_state.fields;
    lensIndex = record.m_nLensIndex;
    f.focalLength = record.m_fFocalLength;
    f.lensScanHeadDistance = record.m_fLensScanHeadDistance;
    f.laserLensDistance = record.m_fLaserLensDistance;
    f.wavelength = record.m_fWavelength;
    f.pulsedLaser = record.m_bPulsed != 0;
    f.pulseRate = record.m_fRepRate;
    rotationFrequency = record.m_fRotationFrequency;
    const int entry = m_model.FindStringExact(kRotationList, Hundredths(rotationFrequency));
    if (entry >= 0) {
        m_model.SetCurSel(kRotationList, entry);
    }
    f.laserType = record.m_strLaserType;
    f.operatorName = record.m_strOperator;
    f.usePreviousSettings = record.m_bUsePreviousSettings != 0;
    f.measurementTime = MeasurementTimeText(record.m_dtMeasurement);
}

// Entries are added in the order of m_arrLens, so that a list index can serve as a lens index.
// lensIndex has to be loaded beforehand, as it decides the selection.
void CZelView::FillLensList()
{
    m_model.ResetContent(kLensList);
    if (m_doc.m_arrLens.empty()) {
        return;
    }
    for (const CLens& lens : m_doc.m_arrLens) {
        m_model.AddString(kLensList, lens.m_strName);
    }
    m_model.SetCurSel(kLensList, lensIndex);
}

// Copies the speeds reported by the connection, because OnRotationSelect needs them later. If the
// query fails, both the list and rotationSpeeds stay empty.
void CZelView::FillRotationList()
{
    m_model.ResetContent(kRotationList);
    rotationSpeeds.clear();
    const float* speeds = nullptr;
    std::uint16_t count = 0;
    if (m_doc.Connection().GetRotationFrequencies(&speeds, &count) && speeds != nullptr) {
        rotationSpeeds.assign(speeds, speeds + count);
        m_model.SetCurSel(kRotationList, -1);
        for (float speed : rotationSpeeds) {
            const int entry = m_model.AddString(kRotationList, Hundredths(speed));
            if (speed == rotationFrequency) {
                m_model.SetCurSel(kRotationList, entry);
            }
        }
    }
    // Comes last because it searches the filled list: it takes the frequency from the record and
    // selects its entry, replacing the selection made in the loop.
    LoadParameters();
}

} // namespace zel
