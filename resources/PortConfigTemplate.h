#pragma once
// The port configuration utility's dialog (template 102) as data: its controls with their ids,
// captions and rectangles in dialog units, the default button, the texts the dialog shows in
// its restricted state, and the id of the utility's icon.
#include "platform/forms/DialogTemplate.h"

namespace zel {

inline constexpr int kPortConfigDialogId = 102;
// Icon resource of the utility, shown as both the large and the small icon of the dialog.
inline constexpr int kPortConfigIconId = 128;

// Controls of dialog 102.
inline constexpr int kPortSetButton = 1;     // the OK command: "Set", or "Elevate" when restricted
inline constexpr int kPortCancelCommand = 2; // Escape: the dialog's Cancel command
inline constexpr int kPortList = 1000;
inline constexpr int kPortScanHeadEdit = 1001;
inline constexpr int kPortRefreshButton = 1002;
inline constexpr int kPortNotice = 1003;
// The Camera group below the dialog's own controls: the head the machine measures with.
inline constexpr int kPortCameraGroup = 1004;
inline constexpr int kPortCameraCheck = 1005;
inline constexpr int kPortCameraIdEdit = 1006;
inline constexpr int kPortCameraPixelEdit = 1007;

inline constexpr const char* kPortConfigCaption = "Kyrastel Port Configuration";
inline constexpr const char* kPortConfigElevatedCaption =
    "Kyrastel Port Configuration (Administrator)";
inline constexpr const char* kPortConfigRestrictedNotice =
    "Cannot access Windows Registry! \r\nPlease elevate permissions to modify port "
    "configuration.";
inline constexpr const char* kPortElevateCaption = "Elevate";
inline constexpr const char* kPortNoneEntry = "None";
inline constexpr const char* kPortNoSelectionMessage = "Please Select a communication port!";
inline constexpr const char* kPortCameraIdMessage =
    "Please enter the camera's Aravis ID (arv-camera-test-0.8 lists the cameras it sees).";
inline constexpr const char* kPortPixelSizeMessage =
    "Please enter the camera's pixel size in micrometres, or leave it empty when the camera "
    "reports it.";

const DialogTemplate& PortConfigTemplate();

} // namespace zel
