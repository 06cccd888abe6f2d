#include "resources/FormTemplate.h"

namespace zel {

namespace {

using K = ControlKind;
namespace cs = control_style;

constexpr std::uint32_t kLabel = cs::VCentre;                  // result labels
constexpr std::uint32_t kCell = cs::AlignCentre | cs::VCentre; // symbols and values

ControlTemplate C(int id, K kind, const char* caption, DialogRect rect, std::uint32_t styles = 0)
{
    ControlTemplate t;
    t.id = id;
    t.kind = kind;
    t.caption = caption;
    t.rect = rect;
    t.styles = styles;
    return t;
}

DialogTemplate BuildFormTemplate()
{
    DialogTemplate d;
    d.id = kFormDialogId;
    d.width = 675;
    d.height = 430;
    d.styles = cs::ChildNoBorder;
    d.fontFace = "MS Sans Serif";
    d.fontPoints = 8;

    ControlTemplate tabs =
        C(1037, K::TabControl, "", {7, 8, 603, 257}, cs::HotTrack | cs::ToolTips);
    tabs.items = {"Alignment", "ISO M²", "Rayleigh M²"};
    ControlTemplate list =
        C(1087, K::ListView, "", {15, 35, 134, 127},
          cs::ReportView | cs::SingleSelection | cs::ShowSelAlways | cs::NoColumnClick);
    list.columns = {{"Position", 60}, {"Width X", 60}, {"Width Y", 60}};

    d.controls = {
        C(1067, K::OwnerDrawn, "", {301, 38, 207, 190}),
        C(1074, K::OwnerDrawn, "", {510, 38, 24, 190}, cs::Flat),
        C(1075, K::OwnerDrawn, "", {301, 229, 207, 24}, cs::Flat),
        C(8, K::PushButton, "&Close", {617, 28, 50, 14}),
        C(57601, K::PushButton, "&Open...", {617, 46, 50, 14}),
        C(57604, K::PushButton, "&Save...", {617, 62, 50, 14}),
        C(57607, K::PushButton, "&Print...", {617, 78, 50, 14}),
        C(9, K::PushButton, "Help", {617, 96, 50, 14}, cs::Disabled),
        C(1049, K::GroupBox, "Measurement Locations", {8, 25, 204, 158}),
        C(1107, K::GroupBox, "Beam Information", {18, 31, 150, 81}),
        C(1108, K::GroupBox, "Beam Width", {26, 49, 84, 50}),
        C(1109, K::StaticText, "X Axis", {32, 65, 28, 8}),
        C(1110, K::StaticText, "Y Axis", {32, 81, 28, 8}),
        C(1111, K::Edit, "", {64, 62, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(1112, K::Edit, "", {64, 78, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(1113, K::GroupBox, "Ellipticity", {118, 38, 45, 71}),
        C(1114, K::ProgressBar, "", {133, 49, 15, 40}, cs::Vertical | cs::Smooth),
        C(1115, K::Edit, "", {120, 90, 40, 14}, cs::ReadOnly | cs::AlignCentre),
        C(1116, K::StaticText, "0", {151, 81, 8, 8}),
        C(1117, K::StaticText, "1", {151, 49, 8, 8}),
        list,
        C(1017, K::Edit, "", {155, 58, 50, 15}),
        C(1015, K::PushButton, "&Add", {155, 114, 50, 14}, cs::DefaultButton),
        C(1016, K::PushButton, "D&elete", {155, 136, 50, 14}),
        C(1050, K::StaticText, "Measurement Locations Set (minimum 10) :", {15, 165, 135, 13}),
        C(1018, K::StaticText, "", {155, 165, 50, 14}, cs::AlignCentre),
        C(1001, K::PushButton, "&Measure && Compute", {14, 185, 77, 14}),
        C(1084, K::PushButton, "Recomp&ute", {14, 219, 77, 14}),
        C(1085, K::PushButton, "Ca&ncel Measurement", {14, 202, 77, 14}, cs::Disabled),
        C(1091, K::CheckBox, "&Use Previous Settings", {111, 194, 85, 10}),
        C(1023, K::ProgressBar, "", {15, 247, 194, 14}, cs::Horizontal),
        C(1093, K::CheckBox, "Waist Measurement", {111, 211, 85, 10}),
        C(1051, K::StaticText, "Measurement Progress", {15, 236, 160, 8}),
        C(1043, K::StaticText, "Laser &Wavelength (nm) :", {9, 281, 103, 14}),
        C(1002, K::Edit, "", {117, 281, 40, 14}),
        C(1044, K::StaticText, "Laser Lens &Distance (mm) :", {9, 296, 103, 14}),
        C(1003, K::Edit, "", {117, 296, 40, 14}),
        C(1045, K::StaticText, "Lens &ScanHead Distance (mm):", {9, 311, 103, 14}),
        C(1034, K::Edit, "", {117, 311, 40, 14}),
        C(1046, K::StaticText, "Lens &Focal Length (mm):", {9, 326, 103, 14}),
        C(1035, K::Edit, "", {117, 326, 40, 14}),
        C(1039, K::CheckBox, "Pulsed &Laser", {10, 341, 57, 14}),
        C(1040, K::StaticText, "&Rate (kHz):", {71, 341, 42, 14}),
        C(1033, K::Edit, "", {117, 341, 40, 14}),
        C(1097, K::StaticText, "Rotation Frequency (Hz)", {9, 357, 94, 12}),
        C(1096, K::ComboBox, "", {109, 357, 48, 56}, cs::DropDownList),
        C(kUnnamedControl, K::StaticText, "Laser Type:", {10, 374, 65, 14}),
        C(1025, K::Edit, "", {75, 374, 82, 14}),
        C(kUnnamedControl, K::StaticText, "Operator:", {10, 389, 65, 14}),
        C(1036, K::Edit, "", {75, 390, 82, 14}),
        C(1090, K::StaticText, "Measurement Time:", {10, 407, 65, 14}),
        C(1038, K::Edit, "", {75, 407, 82, 14}, cs::ReadOnly),
        C(1041, K::PushButton, "Modif&y", {159, 375, 50, 14}),
        C(1042, K::PushButton, "&Validate", {159, 391, 50, 14}),
        C(1088, K::PushButton, "Cancel", {159, 407, 50, 14}),
        C(1077, K::GroupBox, "", {615, 366, 52, 40}),
        C(1078, K::RadioButton, "&Waist", {618, 377, 33, 10}),
        C(1079, K::RadioButton, "Posi&tions", {618, 391, 44, 10}),
        C(1062, K::StaticText, "Posi&tion (mm):", {52, 137, 43, 8}),
        C(1063, K::Edit, "", {103, 135, 50, 14}),
        C(1064, K::PushButton, "&Go", {103, 157, 50, 14}),
        C(1065, K::PushButton, "&Home", {103, 175, 50, 14}),
        C(1071, K::StaticText, "Aperture &Diameter (µm):", {169, 236, 77, 8}),
        C(1072, K::SpinControl, "", {288, 233, 10, 14}, cs::ArrowKeys),
        C(1070, K::Edit, "", {248, 233, 40, 14}, cs::ReadOnly | cs::AlignRight),
        C(1068, K::PushButton, "&Zero", {248, 212, 50, 14}),
        C(1076, K::CheckBox, "Trac&k Beam", {102, 236, 53, 10}),
        C(1073, K::PushButton, "F&ind Beam", {103, 213, 50, 14}),
        C(1060, K::StaticFrame, "", {213, 29, 374, 232}),
        C(1026, K::StaticText, "Laser Characteristics", {294, 35, 190, 13}, cs::AlignCentre),
        C(1052, K::StaticText, "X Axis", {420, 48, 49, 8}, cs::AlignCentre),
        C(1053, K::StaticText, "Y Axis", {490, 48, 49, 8}, cs::AlignCentre),
        C(1054, K::StaticText, "Times Diffraction Limit Factor", {240, 65, 90, 26}, kLabel),
        C(1024, K::StaticText, "M²", {348, 65, 49, 26}, kCell),
        C(1004, K::StaticText, "", {420, 65, 49, 26}, kCell),
        C(1005, K::StaticText, "", {490, 65, 49, 26}, kCell),
        C(1055, K::StaticText, "Beam Propagation Factor", {240, 97, 90, 26}, kLabel),
        C(1028, K::StaticText, "K", {348, 98, 49, 26}, kCell),
        C(1019, K::StaticText, "", {420, 97, 49, 26}, kCell),
        C(1020, K::StaticText, "", {490, 97, 49, 26}, kCell),
        C(1056, K::StaticText, "Beamwaist Size (µm)", {240, 129, 90, 26}, kLabel),
        C(1029, K::StaticText, "d", {348, 130, 49, 26}, kCell),
        C(1006, K::StaticText, "", {420, 129, 49, 26}, kCell),
        C(1007, K::StaticText, "", {490, 129, 49, 26}, kCell),
        C(1057, K::StaticText, "Beamwaist Location (mm)", {240, 161, 90, 26}, kLabel),
        C(1030, K::StaticText, "Z o", {348, 161, 49, 26}, kCell),
        C(1008, K::StaticText, "", {420, 161, 49, 26}, kCell),
        C(1009, K::StaticText, "", {490, 161, 49, 26}, kCell),
        C(1058, K::StaticText, "Divergence (mrad)", {240, 193, 90, 26}, kLabel),
        C(1031, K::StaticText, "q", {348, 193, 49, 26}, kCell),
        C(1010, K::StaticText, "", {420, 193, 49, 26}, kCell),
        C(1011, K::StaticText, "", {490, 193, 49, 26}, kCell),
        C(1059, K::StaticText, "Rayleigh Length (mm)", {240, 225, 90, 26}, kLabel),
        C(1032, K::StaticText, "Z r", {348, 225, 49, 26}, kCell),
        C(1012, K::StaticText, "", {420, 225, 49, 26}, kCell),
        C(1013, K::StaticText, "", {490, 225, 49, 26}, kCell),
        C(1021, K::OwnerDrawn, "", {214, 280, 175, 117}),
        C(1022, K::OwnerDrawn, "", {413, 280, 175, 117}),
        C(1027, K::StaticText, "Measured Beam Profiles", {294, 265, 210, 11}, cs::AlignCentre),
        C(kUnnamedControl, K::StaticText, "X Axis", {214, 271, 20, 8}, cs::AlignCentre),
        C(kUnnamedControl, K::StaticText, "Y Axis", {567, 271, 20, 8}, cs::AlignCentre),
        C(1080, K::OwnerDrawn, "", {215, 397, 175, 14}, cs::Flat),
        C(1081, K::OwnerDrawn, "", {414, 397, 175, 14}, cs::Flat),
        C(1082, K::OwnerDrawn, "", {389, 280, 23, 117}, cs::Flat),
        C(1083, K::OwnerDrawn, "", {588, 280, 23, 117}, cs::Flat),
        tabs,
        C(1101, K::GroupBox, "Beam Width", {615, 302, 52, 40}),
        C(1105, K::RadioButton, "Slit", {618, 313, 41, 10}),
        C(1106, K::RadioButton, "4 Sigma", {618, 328, 41, 10}),
        C(1118, K::PushButton, "Show OB", {617, 127, 50, 14}),
        C(1119, K::CheckBox, "WeightedFit", {616, 348, 51, 21}),
        C(1123, K::ComboBox, "", {117, 267, 93, 134}, cs::DropDown),
        C(1124, K::StaticText, "Lens Selection :", {9, 267, 103, 14}),
    };
    return d;
}

} // namespace

const DialogTemplate& FormTemplate()
{
    static const DialogTemplate form = BuildFormTemplate();
    return form;
}

const FontDescription& FormFontDescription(FormFont font)
{
    static const FontDescription title{"MS Sans Serif", -16, 800, false};
    static const FontDescription result{"MS Sans Serif", -18, 500, false};
    static const FontDescription symbol{"Symbol", -24, 500, false};
    static const FontDescription scale{"Arial", 13, 0, false};
    static const FontDescription beamInfo{"MS Sans Serif", -14, 600, false};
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

const std::vector<int>& FormFontControls(FormFont font)
{
    static const std::vector<int> title{1026, 1027, 1037};
    static const std::vector<int> result{1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
                                         1013, 1019, 1020, 1024, 1028, 1029, 1030, 1032};
    static const std::vector<int> symbol{1031};
    static const std::vector<int> none{};
    static const std::vector<int> beamInfo{1111, 1112, 1115};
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

const FontDescription& ProfileLabelFont()
{
    static const FontDescription label{"MS Sans Serif", -12, 0, false};
    return label;
}

} // namespace zel
