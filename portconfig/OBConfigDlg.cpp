/*
 * Fills the port dialog's control model from the serial device map and the machine-wide
 * configuration, takes the edited values back and stores them. The Show methods put the members
 * into the controls; the Take methods check the controls and copy them into the members that
 * SavePortConfiguration writes, so both must succeed before a save. With the right to write, OnOK
 * stores; without it, OnOK hides the dialog and starts an elevated copy. m_result and m_elevating
 * lock the commands once the dialog has ended or while the copy runs. Changes of caption,
 * visibility or result reach the window through one listener.
 */
#include "portconfig/OBConfigDlg.h"

#include "platform/registry/RegistryKey.h"
#include "resources/PortConfigTemplate.h"

#include <climits>
#include <cstdio>

namespace zel {

namespace {

// The serial device map's value data is read into a 64-byte buffer: 63 characters and the
// terminating zero.
constexpr std::size_t kPortNameCapacity = 63;

constexpr std::uint32_t kParametersAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Both loops stop where begin meets end, so a text of blanks only gives an empty string.
std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace

std::optional<std::uint32_t> ParseScanHeadNumber(const std::string& text)
{
    const std::string digits = Trimmed(text);
    if (digits.empty()) {
        return std::nullopt;
    }
    // The 64-bit sum is tested after each digit, so it is at most 4294967295 before the next
    // multiplication and cannot wrap. "4294967296" is refused at its last digit; leading zeros are
    // allowed, so "007" gives 7.
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t PortNumberOf(const std::string& entry)
{
    // Four characters are the least that leave a digit after "COM". The comparison is
    // case-sensitive, so "com3" gives 0.
    if (entry.size() < 4 || entry.compare(0, 3, "COM") != 0) {
        return 0;
    }
    long long n = 0;
    for (std::size_t i = 3; i < entry.size(); ++i) {
        const char c = entry[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
        if (n > INT_MAX) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(n);
}

bool ReadSerialPortNames(std::vector<std::string>& names, const SerialDeviceFolders& folders)
{
    // Cleared before the map is read, so a failure leaves an empty list and no names from an
    // earlier call.
    names.clear();
    std::vector<SerialPortEntry> ports;
    if (!EnumerateSerialPorts(ports, folders)) {
        return false;
    }
    for (const SerialPortEntry& port : ports) {
        if (port.name.size() > kPortNameCapacity) {
            break;
        }
        names.push_back(port.name);
    }
    return true;
}

COBConfigDlg::COBConfigDlg(ControlModel& model, PortConfigServices services)
    : m_model(model), m_services(std::move(services)), m_caption(kPortConfigCaption)
{
    // The handlers hold this dialog's address, so the model must deliver no click after the dialog
    // is gone.
    m_model.SetHandler(kPortSetButton, EventKind::Click, [this](const ControlEvent&) {
        OnOK();
        return 0;
    });
    m_model.SetHandler(kPortRefreshButton, EventKind::Click, [this](const ControlEvent&) {
        OnRefresh();
        return 0;
    });
}

// Runs at the start and again from OnRefresh, so it rebuilds the list from nothing. The list must
// be filled before the stored port is looked up in it, and the restricted state comes last because
// it overrides that selection.
bool COBConfigDlg::OnInitDialog()
{
    // The icon (resource kPortConfigIconId) is the window's: it sets both sizes from it.
    m_model.ResetContent(kPortList);
    // Being first gives "None" index 0, the index selected below when no port is stored or the
    // stored one is not listed.
    m_model.AddString(kPortList, kPortNoneEntry);
    std::vector<std::string> ports;
    if (ReadSerialPortNames(ports, m_services.deviceFolders)) {
        for (const std::string& port : ports) {
            m_model.AddString(kPortList, port);
        }
    }

    RegistryKey parameters;
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, kParametersAccess,
                          parameters)) {
        if (const std::optional<std::uint32_t> port =
                parameters.QueryFourBytes(kPortCommunicationValue)) {
            // A stored 3 becomes "COM3". The longest result, "COM-2147483648", has 14 characters
            // and fits with its terminating zero.
            char name[16];
            std::snprintf(name, sizeof name, "COM%d", static_cast<int>(*port));
            const int found = m_model.FindStringExact(kPortList, name);
            m_model.SetCurSel(kPortList, found >= 0 ? found : 0);
        } else {
            m_model.SetCurSel(kPortList, 0);
        }
        m_dwScanHeadSN = parameters.QueryFourBytes(kScanHeadSNValue).value_or(0);
        m_head = ReadHeadConfiguration(parameters);
        m_headStored = parameters.QueryString(kHeadKindValue).has_value();
    }

    m_elevated = IsProcessElevated(m_services.elevation);
    if (m_elevated) {
        SetCaption(kPortConfigElevatedCaption);
    } else {
        SetCaption(kPortConfigCaption);
        // The restricted dialog selects "None" whatever port is stored, so its selection does not
        // tell the stored port.
        m_model.SetCurSel(kPortList, 0);
        m_model.SetText(kPortNotice, kPortConfigRestrictedNotice);
        m_model.SetText(kPortSetButton, kPortElevateCaption);
        m_model.AddStyles(kPortSetButton, control_style::Shield);
        m_model.Enable(kPortRefreshButton, false);
        m_model.Enable(kPortList, false);
        m_model.Enable(kPortScanHeadEdit, false);
        for (int id : {kPortCameraCheck, kPortCameraIdEdit, kPortCameraPixelEdit}) {
            m_model.Enable(id, false);
        }
        for (const ControlState& c : m_model.Controls()) {
            if (c.id != kUnnamedControl) {
                m_model.Repaint(c.id);
            }
        }
    }
    // Done in both states: the restricted dialog also shows the stored serial number and head, in
    // disabled controls.
    ShowSerialNumber();
    ShowHead();
    parameters.Close();
    return true;
}

void COBConfigDlg::OnOK()
{
    if (m_result || m_elevating) {
        return;
    }
    if (m_elevated) {
        if (m_model.GetCurSel(kPortList) < 0) {
            m_services.messages->ShowMessage(kPortNoSelectionMessage, MB_ICONERROR);
            return;
        }
        // The second check runs only when the first passes, so one click brings at most one
        // message.
        if (!TakeSerialNumber() || !TakeHead()) {
            return;
        }
        // The dialog ends whether or not the key could be written; RunPortConfigCommand reads the
        // values back to find out.
        SavePortConfiguration();
        EndDialog(kPortSetButton);
        return;
    }

    const std::string program =
        ChooseRelaunchProgram(m_services.runningProgram, UserDataHome(m_services.environment),
                              m_services.installedProgram);
    if (program.empty() || m_services.launcher == nullptr) {
        return;
    }
    const std::vector<std::string> argv =
        ElevationCommand(program, m_services.environment, m_services.fileExists);
    // pkexec asks for the password after it has started, and its exit code tells whether the
    // copy ran: the dialog steps aside meanwhile and comes back as it was when it did not.
    m_elevating = true;
    // m_elevating is already set when the listener hears of this, so a command coming back from it
    // is ignored.
    SetVisible(false);
    const bool started =
        m_services.launcher->Start(argv, [this](int exitCode, const std::string& errors) {
            // Runs after OnOK has returned, so the dialog must still exist when the command
            // finishes.
            m_elevating = false;
            if (ElevationRefused(exitCode)) {
                SetVisible(true);
                ShowElevationFailure(true, exitCode, errors);
            } else {
                // Nothing is saved here: whatever was to be stored, the copy has stored.
                EndDialog(kPortSetButton);
            }
        });
    if (!started) {
        // After a failed start the callback is not called, so the lock and the visibility are
        // restored here.
        m_elevating = false;
        SetVisible(true);
        ShowElevationFailure(false, 0, {});
    }
}

void COBConfigDlg::ShowElevationFailure(bool started, int exitCode, const std::string& errors)
{
    const std::string text = ElevationFailureText(started, exitCode, errors);
    if (!text.empty() && m_services.messages != nullptr) {
        m_services.messages->ShowMessage(text, MB_ICONERROR);
    }
}

void COBConfigDlg::OnRefresh()
{
    if (m_result || m_elevating) {
        return;
    }
    // Reads the stored values again, which drops unsaved edits, and then writes back what the
    // controls hold. A stored port that has left the list is therefore written as 0.
    OnInitDialog();
    if (TakeSerialNumber() && TakeHead()) {
        SavePortConfiguration();
    }
}

void COBConfigDlg::OnCancel()
{
    // Ignored while the elevated copy runs, because its callback still has to decide how this
    // dialog ends.
    if (!m_result && !m_elevating) {
        EndDialog(kPortCancelCommand);
    }
}

void COBConfigDlg::SavePortConfiguration()
{
    RegistryKey parameters;
    if (!RegistryKey::Create(HKEY_LOCAL_MACHINE, kPortConfigurationKey, kParametersAccess,
                             parameters)) {
        return;
    }
    // Only an entry of the list can be selected, and only "COM" and a number counts as a port.
    const int selection = m_model.GetCurSel(kPortList);
    // "COM7" is stored as 7; "None" and a name such as "ttyS0" are both stored as 0.
    const std::uint32_t port =
        selection >= 0 ? PortNumberOf(m_model.Get(kPortList).items[selection]) : 0;
    parameters.SetValues({RegistryValue::Dword(kPortCommunicationValue, port),
                          RegistryValue::Dword(kScanHeadSNValue, m_dwScanHeadSN)});
    // Without a camera and without a stored head the head values stay absent. Once written, they
    // are written at each later save, so that switching the camera off is stored too.
    if (m_head.camera || m_headStored) {
        WriteHeadConfiguration(parameters, m_head);
        m_headStored = true;
    }
    parameters.Close();
}

void COBConfigDlg::ShowSerialNumber()
{
    m_model.SetTextIfDifferent(kPortScanHeadEdit, std::to_string(m_dwScanHeadSN));
}

bool COBConfigDlg::TakeSerialNumber()
{
    const std::optional<std::uint32_t> number =
        ParseScanHeadNumber(m_model.Text(kPortScanHeadEdit));
    if (!number) {
        m_services.messages->ShowMessage(kUnsignedNumberPrompt, MB_ICONWARNING);
        m_model.SetFocus(kPortScanHeadEdit);
        return false;
    }
    m_dwScanHeadSN = *number;
    return true;
}

void COBConfigDlg::ShowHead()
{
    m_model.SetCheck(kPortCameraCheck, m_head.camera);
    m_model.SetTextIfDifferent(kPortCameraIdEdit, m_head.cameraId);
    // A size of 0.0 means none and shows as an empty edit; TakeHead turns the empty edit back into
    // 0.0.
    m_model.SetTextIfDifferent(kPortCameraPixelEdit,
                               m_head.pixelSizeUm > 0.0 ? PixelSizeText(m_head.pixelSizeUm) : "");
}

bool COBConfigDlg::TakeHead()
{
    // Works on a copy, so a refused entry leaves m_head as it was.
    HeadConfiguration head = m_head;
    head.camera = m_model.IsChecked(kPortCameraCheck);
    head.cameraId = Trimmed(m_model.Text(kPortCameraIdEdit));
    const std::string pixel = Trimmed(m_model.Text(kPortCameraPixelEdit));
    // Reset first, so that emptying the edit removes the former size. A size that is given is
    // checked even when the camera box is clear; the ID is needed only for a camera.
    head.pixelSizeUm = 0.0;
    if (!pixel.empty() && !ParsePixelSize(pixel, head.pixelSizeUm)) {
        m_services.messages->ShowMessage(kPortPixelSizeMessage, MB_ICONWARNING);
        m_model.SetFocus(kPortCameraPixelEdit);
        return false;
    }
    if (head.camera && head.cameraId.empty()) {
        m_services.messages->ShowMessage(kPortCameraIdMessage, MB_ICONWARNING);
        m_model.SetFocus(kPortCameraIdEdit);
        return false;
    }
    m_head = head;
    return true;
}

void COBConfigDlg::SetCaption(const std::string& caption)
{
    if (caption != m_caption) {
        m_caption = caption;
        Changed();
    }
}

void COBConfigDlg::SetVisible(bool visible)
{
    if (visible != m_visible) {
        m_visible = visible;
        Changed();
    }
}

void COBConfigDlg::EndDialog(int result)
{
    // Set before the listener is called, which can then read it through Result().
    m_result = result;
    Changed();
}

void COBConfigDlg::Changed()
{
    if (m_listener) {
        m_listener();
    }
}

} // namespace zel
