/*
 * Holds the fixed description of the form as data: the dialog's size and font, its controls with
 * captions, rectangles and styles, and the fonts given to groups of controls. BuildFormTemplate
 * fills the template once, on the first call of FormTemplate, and later calls return the same
 * object. FormFontDescription and FormFontControls are a pair that answer to the same FormFont
 * value, one with the font and the other with the ids it applies to, so a new value has to be
 * handled in both. The results are references to function statics.
 */
#include "resources/FormTemplate.h"

#include "resources/FormControlIds.h"

namespace zel {

namespace {

using namespace form;
using K = ControlKind;
namespace cs = control_style;

// For the first column of the results table. kCell adds horizontal centring for the columns to its
// right, the symbol and the two axis values.
constexpr std::uint32_t kLabel = cs::VCentre;                  // result labels
constexpr std::uint32_t kCell = cs::AlignCentre | cs::VCentre; // symbols and values

// Shorthand that keeps the entries of the table below to a line or two. The styles default to 0,
// so an entry without them asks for no special style.
ControlTemplate C(int id, K kind, const char* caption, DialogRect rect, std::uint32_t styles = 0)
{
    return MakeControl(id, kind, caption, rect, styles);
}

DialogTemplate BuildFormTemplate()
{
    DialogTemplate d;
    d.id = kFormDialogId;
    // The rectangles below are x, y, width, height. They reach no further than 667 across and 421
    // down, inside these limits; a control placed past 675 or 430 would fall outside the form.
    d.width = 675;
    d.height = 430;
    d.styles = cs::ChildNoBorder;
    d.fontFace = "MS Sans Serif";
    d.fontPoints = 8;

    // Built apart from the table because its page names go into items, which C takes no argument
    // for. The table copies the variable, so items must be filled before that; a later change to
    // tabs would not reach the template. The location list is handled the same way for its
    // columns.
    ControlTemplate tabs =
        C(kTabs, K::TabControl, "", {7, 8, 603, 257}, cs::HotTrack | cs::ToolTips);
    tabs.items = {"Alignment", "ISO M²", "Rayleigh M²"};
    ControlTemplate list =
        C(kLocationList, K::ListView, "", {15, 35, 134, 127},
          cs::ReportView | cs::SingleSelection | cs::ShowSelAlways | cs::NoColumnClick);
    list.columns = {{"Position", 60}, {"Width X", 60}, {"Width Y", 60}};

    // Controls of different pages share one area, so rectangles overlap: kResultsFrame spans x 213
    // to 587 and covers kTarget at 301 to 508. Nothing in an entry says which page it belongs to.
    // The results rows start 32 apart, from y = 65 to 225, and are 26 high, so the last ends at
    // 251, inside the frame's 261. kUnnamedControl stands for four texts, so that id cannot pick
    // out one of them. In captions & marks the access key and && shows a plain ampersand, as in
    // Windows dialogs.
    d.controls = {
        C(kTarget, K::OwnerDrawn, "", {301, 38, 207, 190}),
        C(kTargetVerticalScale, K::OwnerDrawn, "", {510, 38, 24, 190}, cs::Flat),
        C(kTargetHorizontalScale, K::OwnerDrawn, "", {301, 229, 207, 24}, cs::Flat),
        C(kClose, K::PushButton, "&Close", {617, 28, 50, 14}),
        C(kOpen, K::PushButton, "&Open...", {617, 46, 50, 14}),
        C(kSave, K::PushButton, "&Save...", {617, 62, 50, 14}),
        C(kPrint, K::PushButton, "&Print...", {617, 78, 50, 14}),
        C(kHelp, K::PushButton, "Help", {617, 96, 50, 14}, cs::Disabled),
        C(kLocationsGroup, K::GroupBox, "Measurement Locations", {8, 25, 204, 158}),
        C(kBeamInfoGroup, K::GroupBox, "Beam Information", {18, 31, 150, 81}),
        C(kBeamWidthInfoGroup, K::GroupBox, "Beam Width", {26, 49, 84, 50}),
        C(kWidthXLabel, K::StaticText, "X Axis", {32, 65, 28, 8}),
        C(kWidthYLabel, K::StaticText, "Y Axis", {32, 81, 28, 8}),
        C(kWidthX, K::Edit, "", {64, 62, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(kWidthY, K::Edit, "", {64, 78, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(kEllipticityGroup, K::GroupBox, "Ellipticity", {118, 38, 45, 71}),
        C(kEllipticityBar, K::ProgressBar, "", {133, 49, 15, 40}, cs::Vertical | cs::Smooth),
        C(kEllipticity, K::Edit, "", {120, 90, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(kEllipticityZero, K::StaticText, "0", {151, 81, 8, 8}),
        C(kEllipticityOne, K::StaticText, "1", {151, 49, 8, 8}),
        list,
        C(kNewLocation, K::Edit, "", {155, 58, 50, 15}),
        C(kAddLocation, K::PushButton, "&Add", {155, 114, 50, 14}, cs::DefaultButton),
        C(kDeleteLocation, K::PushButton, "D&elete", {155, 136, 50, 14}),
        C(kLocationCountLabel, K::StaticText,
          "Measurement Locations Set (minimum 10) :", {15, 165, 135, 13}),
        C(kLocationCount, K::StaticText, "", {155, 165, 50, 14}, cs::AlignCentre),
        C(kMeasureCompute, K::PushButton, "&Measure && Compute", {14, 185, 77, 14}),
        C(kRecompute, K::PushButton, "Recomp&ute", {14, 219, 77, 14}),
        C(kCancelMeasurement, K::PushButton, "Ca&ncel Measurement", {14, 202, 77, 14},
          cs::Disabled),
        C(kUsePreviousSettings, K::CheckBox, "&Use Previous Settings", {111, 194, 85, 10}),
        C(kProgress, K::ProgressBar, "", {15, 247, 194, 14}, cs::Horizontal),
        C(kWaistMeasurement, K::CheckBox, "Waist Measurement", {111, 211, 85, 10}),
        C(kProgressLabel, K::StaticText, "Measurement Progress", {15, 236, 160, 8}),
        C(kWavelengthLabel, K::StaticText, "Laser &Wavelength (nm) :", {9, 281, 103, 14}),
        C(kWavelength, K::Edit, "", {117, 281, 40, 14}),
        C(kLaserLensLabel, K::StaticText, "Laser Lens &Distance (mm) :", {9, 296, 103, 14}),
        C(kLaserLensDistance, K::Edit, "", {117, 296, 40, 14}),
        C(kLensScanHeadLabel, K::StaticText, "Lens &ScanHead Distance (mm):", {9, 311, 103, 14}),
        C(kLensScanHeadDistance, K::Edit, "", {117, 311, 40, 14}),
        C(kFocalLengthLabel, K::StaticText, "Lens &Focal Length (mm):", {9, 326, 103, 14}),
        C(kFocalLength, K::Edit, "", {117, 326, 40, 14}),
        C(kPulsedLaser, K::CheckBox, "Pulsed &Laser", {10, 341, 57, 14}),
        C(kPulseRateLabel, K::StaticText, "&Rate (kHz):", {71, 341, 42, 14}),
        C(kPulseRate, K::Edit, "", {117, 341, 40, 14}),
        C(kRotationLabel, K::StaticText, "Rotation Frequency (Hz)", {9, 357, 94, 12}),
        C(kRotationList, K::ComboBox, "", {109, 357, 48, 56}, cs::DropDownList),
        C(kUnnamedControl, K::StaticText, "Laser Type:", {10, 374, 65, 14}),
        C(kLaserType, K::Edit, "", {75, 374, 82, 14}),
        C(kUnnamedControl, K::StaticText, "Operator:", {10, 389, 65, 14}),
        C(kOperator, K::Edit, "", {75, 390, 82, 14}),
        C(kMeasurementTimeLabel, K::StaticText, "Measurement Time:", {10, 407, 65, 14}),
        C(kMeasurementTime, K::Edit, "", {75, 407, 82, 14}, cs::ReadOnly),
        C(kModify, K::PushButton, "Modif&y", {159, 375, 50, 14}),
        C(kValidate, K::PushButton, "&Validate", {159, 391, 50, 14}),
        C(kCancelParameters, K::PushButton, "Cancel", {159, 407, 50, 14}),
        C(kDisplayGroup, K::GroupBox, "", {615, 366, 52, 40}),
        C(kWaistDisplay, K::RadioButton, "&Waist", {618, 377, 33, 10}),
        C(kPositionsDisplay, K::RadioButton, "Posi&tions", {618, 391, 44, 10}),
        C(kGoPositionLabel, K::StaticText, "Posi&tion (mm):", {52, 137, 43, 8}),
        C(kGoPosition, K::Edit, "", {103, 135, 50, 14}),
        C(kGo, K::PushButton, "&Go", {103, 157, 50, 14}),
        C(kHome, K::PushButton, "&Home", {103, 175, 50, 14}),
        C(kApertureLabel, K::StaticText, "Aperture &Diameter (µm):", {169, 236, 77, 8}),
        C(kApertureSpin, K::SpinControl, "", {288, 233, 10, 14}, cs::ArrowKeys),
        C(kAperture, K::Edit, "", {248, 233, 40, 14}, cs::ReadOnly | cs::AlignRight),
        C(kZero, K::PushButton, "&Zero", {248, 212, 50, 14}),
        C(kTrackBeam, K::CheckBox, "Trac&k Beam", {102, 236, 53, 10}),
        C(kFindBeam, K::PushButton, "F&ind Beam", {103, 213, 50, 14}),
        C(kResultsFrame, K::StaticFrame, "", {213, 29, 374, 232}),
        C(kResultsTitle, K::StaticText, "Laser Characteristics", {294, 35, 190, 13},
          cs::AlignCentre),
        C(kResultsXHeading, K::StaticText, "X Axis", {420, 48, 49, 8}, cs::AlignCentre),
        C(kResultsYHeading, K::StaticText, "Y Axis", {490, 48, 49, 8}, cs::AlignCentre),
        C(kM2Label, K::StaticText, "Times Diffraction Limit Factor", {240, 65, 90, 26}, kLabel),
        C(kM2Symbol, K::StaticText, "M²", {348, 65, 49, 26}, kCell),
        C(kM2X, K::StaticText, "", {420, 65, 49, 26}, kCell),
        C(kM2Y, K::StaticText, "", {490, 65, 49, 26}, kCell),
        C(kKLabel, K::StaticText, "Beam Propagation Factor", {240, 97, 90, 26}, kLabel),
        C(kKSymbol, K::StaticText, "K", {348, 98, 49, 26}, kCell),
        C(kKX, K::StaticText, "", {420, 97, 49, 26}, kCell),
        C(kKY, K::StaticText, "", {490, 97, 49, 26}, kCell),
        C(kWaistSizeLabel, K::StaticText, "Beamwaist Size (µm)", {240, 129, 90, 26}, kLabel),
        C(kWaistSizeSymbol, K::StaticText, "d", {348, 130, 49, 26}, kCell),
        C(kWaistSizeX, K::StaticText, "", {420, 129, 49, 26}, kCell),
        C(kWaistSizeY, K::StaticText, "", {490, 129, 49, 26}, kCell),
        C(kWaistLocationLabel, K::StaticText, "Beamwaist Location (mm)", {240, 161, 90, 26},
          kLabel),
        C(kWaistLocationSymbol, K::StaticText, "Z o", {348, 161, 49, 26}, kCell),
        C(kWaistLocationX, K::StaticText, "", {420, 161, 49, 26}, kCell),
        C(kWaistLocationY, K::StaticText, "", {490, 161, 49, 26}, kCell),
        C(kDivergenceLabel, K::StaticText, "Divergence (mrad)", {240, 193, 90, 26}, kLabel),
        C(kDivergenceSymbol, K::StaticText, "q", {348, 193, 49, 26}, kCell),
        C(kDivergenceX, K::StaticText, "", {420, 193, 49, 26}, kCell),
        C(kDivergenceY, K::StaticText, "", {490, 193, 49, 26}, kCell),
        C(kRayleighLabel, K::StaticText, "Rayleigh Length (mm)", {240, 225, 90, 26}, kLabel),
        C(kRayleighSymbol, K::StaticText, "Z r", {348, 225, 49, 26}, kCell),
        C(kRayleighX, K::StaticText, "", {420, 225, 49, 26}, kCell),
        C(kRayleighY, K::StaticText, "", {490, 225, 49, 26}, kCell),
        C(kDisplayX, K::OwnerDrawn, "", {214, 280, 175, 117}),
        C(kDisplayY, K::OwnerDrawn, "", {413, 280, 175, 117}),
        C(kDisplayTitle, K::StaticText, "Measured Beam Profiles", {294, 265, 210, 11},
          cs::AlignCentre),
        C(kUnnamedControl, K::StaticText, "X Axis", {214, 271, 20, 8}, cs::AlignCentre),
        C(kUnnamedControl, K::StaticText, "Y Axis", {567, 271, 20, 8}, cs::AlignCentre),
        C(kScaleBelowX, K::OwnerDrawn, "", {215, 397, 175, 14}, cs::Flat),
        C(kScaleBelowY, K::OwnerDrawn, "", {414, 397, 175, 14}, cs::Flat),
        C(kScaleRightOfX, K::OwnerDrawn, "", {389, 280, 23, 117}, cs::Flat),
        C(kScaleRightOfY, K::OwnerDrawn, "", {588, 280, 23, 117}, cs::Flat),
        tabs,
        C(kBeamWidthGroup, K::GroupBox, "Beam Width", {615, 302, 52, 40}),
        C(kSlit, K::RadioButton, "Slit", {618, 313, 41, 10}),
        C(kFourSigma, K::RadioButton, "4 Sigma", {618, 328, 41, 10}),
        C(kShowProfiler, K::PushButton, "Show OB", {617, 127, 50, 14}),
        C(kWeightedFit, K::CheckBox, "WeightedFit", {616, 348, 51, 21}),
        C(kLensList, K::ComboBox, "", {117, 267, 93, 134}, cs::DropDown),
        C(kLensLabel, K::StaticText, "Lens Selection :", {9, 267, 103, 14}),
    };
    return d;
}

} // namespace

const DialogTemplate& FormTemplate()
{
    // The template is built on the first call and not before. C++ runs the initialisation of a
    // function static just once even when threads meet here, and the reference stays valid until
    // the statics are destroyed at program exit.
    static const DialogTemplate form = BuildFormTemplate();
    return form;
}

const FontDescription& FormFontDescription(FormFont font)
{
    static const FontDescription title{"MS Sans Serif", -16, 800, false};
    static const FontDescription result{"MS Sans Serif", -18, 500, false};
    static const FontDescription symbol{"Symbol", -24, 500, false};
    // The only description here with a positive second number; the others are negative. The sign
    // belongs to the value and is passed on as written.
    static const FontDescription scale{"Arial", 13, 0, false};
    static const FontDescription beamInfo{"MS Sans Serif", -14, 600, false};
    // There is no default: the last case leaves the switch, so a value without a case of its own
    // also ends at beamInfo. Leaving default out lets a compiler warn when an enumerator is
    // missing.
    switch (font) {
    case FormFont::Title:
        return title;
    case FormFont::Result:
        return result;
    case FormFont::Symbol:
        return symbol;
    case FormFont::Scale:
        return scale;
    case FormFont::BeamInfo:
        break;
    }
    return beamInfo;
}

// The list may be empty, but there is one for every value, so a caller can loop over the result
// without a test first.
const std::vector<int>& FormFontControls(FormFont font)
{
    static const std::vector<int> title{kResultsTitle, kDisplayTitle, kTabs};
    // The lambda is called on the spot, which lets the list be assembled in steps and still be
    // const and built once. The ids from kResultCells come first, one axis after the other, and
    // then the symbols.
    static const std::vector<int> result = [] {
        std::vector<int> ids;
        for (const auto& axis : kResultCells) {
            ids.insert(ids.end(), std::begin(axis), std::end(axis));
        }
        // Five of the six symbols of the results table. kDivergenceSymbol is left out because it
        // has a font of its own below.
        for (int symbol :
             {kM2Symbol, kKSymbol, kWaistSizeSymbol, kWaistLocationSymbol, kRayleighSymbol}) {
            ids.push_back(symbol);
        }
        return ids;
    }();
    // The caption of this control is the letter q, which the Symbol typeface draws as a Greek
    // theta. In an ordinary text font the form would show a plain q.
    static const std::vector<int> symbol{kDivergenceSymbol};
    // Returned for Scale, which has a description above but no control ids to go with it.
    static const std::vector<int> none{};
    static const std::vector<int> beamInfo{kWidthX, kWidthY, kEllipticity};
    switch (font) {
    case FormFont::Title:
        return title;
    case FormFont::Result:
        return result;
    case FormFont::Symbol:
        return symbol;
    case FormFont::Scale:
        return none;
    case FormFont::BeamInfo:
        break;
    }
    return beamInfo;
}

// Outside the FormFont scheme: no enumerator selects this font and no list of ids goes with it, so
// code that draws the labels has to ask for it here.
const FontDescription& ProfileLabelFont()
{
    static const FontDescription label{"MS Sans Serif", -12, 0, false};
    return label;
}

} // namespace zel
