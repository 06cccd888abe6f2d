/*
 * Builds the port configuration dialog on the first request and hands out the same constant object
 * from then on. The control list is plain data passed through the shorthand C, so a change of
 * layout or caption means editing one entry of that list.
 */
#include "resources/PortConfigTemplate.h"

namespace zel {

namespace {

using K = ControlKind;
namespace cs = control_style;

ControlTemplate C(int id, K kind, const char* caption, DialogRect rect, std::uint32_t styles = 0)
{
    return MakeControl(id, kind, caption, rect, styles);
}

DialogTemplate BuildPortConfigTemplate()
{
    DialogTemplate d;
    d.id = kPortConfigDialogId;
    d.width = 211;
    d.height = 172;
    d.styles = cs::ModalFrame;
    d.caption = kPortConfigCaption;
    d.fontFace = "MS Sans Serif";
    d.fontPoints = 8;
    // Rectangles read left, top, width, height. The Camera group spans 7 to 204 across and 106 to
    // 165 down, which leaves 7 units to the right and bottom edges of the 211 by 172 dialog; a row
    // added below needs the dialog's height raised too.
    d.controls = {
        C(kPortNotice, K::StaticText,
          "Please connect a USB-to-Serial adapter and select the COM port that the motion "
          "controller is connected to.",
          {7, 7, 197, 27}, cs::Bordered),
        C(kUnnamedControl, K::StaticText, "Select COM Port:", {13, 44, 56, 8}),
        C(kPortList, K::ComboBox, "", {69, 42, 63, 57}, cs::DropDownList),
        C(kPortRefreshButton, K::PushButton, "Refresh", {144, 41, 50, 14}),
        C(kUnnamedControl, K::StaticText, "ScanHead SN:", {20, 64, 49, 8}),
        C(kPortScanHeadEdit, K::Edit, "", {69, 61, 63, 14}, cs::DigitsOnly),
        C(kPortSetButton, K::PushButton, "Set", {76, 85, 50, 14}, cs::DefaultButton),
        C(kPortCameraGroup, K::GroupBox, "Camera", {7, 106, 197, 59}),
        C(kPortCameraCheck, K::CheckBox, "Measure with a camera instead of the scan head",
          {13, 118, 185, 10}),
        C(kUnnamedControl, K::StaticText, "Aravis ID:", {13, 134, 54, 8}),
        C(kPortCameraIdEdit, K::Edit, "", {69, 131, 129, 14}),
        C(kUnnamedControl, K::StaticText, "Pixel size (µm):", {13, 150, 54, 8}),
        C(kPortCameraPixelEdit, K::Edit, "", {69, 147, 40, 14}),
        C(kUnnamedControl, K::StaticText, "if the camera does not say", {113, 150, 88, 8}),
    };
    return d;
}

} // namespace

const DialogTemplate& PortConfigTemplate()
{
    // Initialised once, even when threads race for the first call, and alive until the program
    // ends, so callers may keep the reference.
    static const DialogTemplate dialog = BuildPortConfigTemplate();
    return dialog;
}

} // namespace zel
