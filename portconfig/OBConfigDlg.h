#pragma once
// The port configuration dialog's logic over the control model of dialog 102: the port list
// from the serial device map with "None" first, the configured port and scan-head serial number
// read from and written to the machine-wide configuration, and, without the right to write it,
// the restricted dialog that offers to start an elevated copy; its Camera group chooses the head
// (HeadConfiguration.h). A window mirrors the model and
// the dialog's own state (caption, shown, ended); tests drive the model directly.
#include "instruments/camera/HeadConfiguration.h"
#include "platform/core/MessageSink.h"
#include "platform/forms/ControlModel.h"
#include "platform/serial/SerialPortMap.h"
#include "portconfig/Elevation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// The machine-wide configuration that the measurement program reads at start-up.
inline constexpr const char* kPortConfigurationKey = "SOFTWARE\\Tamrel\\Orbelant\\Parameters";
inline constexpr const char* kPortCommunicationValue = "PortCommunication";
inline constexpr const char* kScanHeadSNValue = "LorvaneScanHeadSN";

// The framework's prompt for a field bound to an unsigned number.
inline constexpr const char* kUnsignedNumberPrompt = "Please enter a positive integer.";

// A serial number as the edit holds it: decimal digits only (blanks around them allowed), at
// most 4294967295. Empty for anything else, an empty text included.
std::optional<std::uint32_t> ParseScanHeadNumber(const std::string& text);

// The port number stored for a list entry: n when the whole text is "COM" and a decimal number
// that fits a signed 32-bit integer, otherwise 0 ("None", any other name).
std::uint32_t PortNumberOf(const std::string& entry);

// The port names of the serial device map in the key's order. Names longer than the 63
// characters a 64-byte buffer holds end the list there. False when the map cannot be read.
bool ReadSerialPortNames(std::vector<std::string>& names, const SerialDeviceFolders& folders);

struct PortConfigServices {
    MessageSink* messages = nullptr; // required
    ElevationQuery elevation = QueryEffectiveUserIsRoot;
    ElevationLauncher* launcher = nullptr; // none: elevating fails, the dialog stays
    SerialDeviceFolders deviceFolders;
    // For the elevated start: the running program, the installed one, the environment.
    std::string runningProgram;
    std::string installedProgram;
    EnvironmentLookup environment = ProcessEnvironment();
    std::function<bool(const std::string&)> fileExists;
};

class COBConfigDlg {
public:
    // `model` is built from PortConfigTemplate() and must outlive the dialog; the handlers of
    // its buttons are registered here.
    COBConfigDlg(ControlModel& model, PortConfigServices services);
    COBConfigDlg(const COBConfigDlg&) = delete;
    COBConfigDlg& operator=(const COBConfigDlg&) = delete;

    // Dialog initialisation: the list, the stored values, the elevated or restricted state.
    bool OnInitDialog();
    // Button 1: Set when elevated, Elevate otherwise.
    void OnOK();
    void OnRefresh();
    // Escape: ends the dialog without saving.
    void OnCancel();

    // The dialog's own state, which the window shows.
    const std::string& Caption() const { return m_caption; }
    bool Visible() const { return m_visible; }
    // The command that ended the dialog: kPortSetButton (OK) or kPortCancelCommand.
    std::optional<int> Result() const { return m_result; }
    bool Elevated() const { return m_elevated; }
    // Called after the caption, the visibility or the result changed.
    void SetWindowListener(std::function<void()> listener) { m_listener = std::move(listener); }

    std::uint32_t m_dwScanHeadSN = 0; // bound to edit 1001
    // The Camera group (check box 1005, edits 1006 and 1007).
    HeadConfiguration m_head;

private:
    void SavePortConfiguration();
    // The data exchange of the serial number: show it, or take it back (false with the prompt
    // when the text is refused; the number stays).
    void ShowSerialNumber();
    bool TakeSerialNumber();
    // The same for the Camera group: a camera needs its ID, and a pixel size, when given, must
    // be a positive number.
    void ShowHead();
    bool TakeHead();
    void SetCaption(const std::string& caption);
    void SetVisible(bool visible);
    void EndDialog(int result);
    void Changed();
    // A message box saying why the elevated copy did not run (ElevationFailureText), if any.
    void ShowElevationFailure(bool started, int exitCode, const std::string& errors);

    ControlModel& m_model;
    PortConfigServices m_services;
    std::string m_caption;
    bool m_visible = true;
    bool m_elevated = false;
    bool m_elevating = false;
    // Whether the configuration named a head when it was read: only then, or for a camera, does
    // Set write the head's values.
    bool m_headStored = false;
    std::optional<int> m_result;
    std::function<void()> m_listener;
};

} // namespace zel
