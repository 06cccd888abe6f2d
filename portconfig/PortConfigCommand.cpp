/*
 * Runs the port configuration from the command line, without a window. The words are parsed into a
 * request and checked, then handed to an elevated copy or, with the right to write, put into the
 * dialog's control model and stored by the dialog's own OnOK. The optional machine settings bypass
 * the dialog and go straight to the key, after the dialog's values. Port and serial number are
 * read back, because the dialog does not report a failed write. The exit code is 0 for success, 1
 * when writing or elevating failed and 2 for a refused request; an elevated copy's own code is
 * passed on.
 */
#include "portconfig/PortConfigCommand.h"

#include "platform/registry/HiveFile.h"
#include "platform/registry/RegistryKey.h"
#include "resources/PortConfigTemplate.h"

#include <cctype>

namespace zel {
namespace {

// What the dialog would show in a message box, kept for one line on standard error.
class TextSink final : public MessageSink {
public:
    // The dialog does not use the result. Any text collected while OnOK runs means that it refused
    // the values.
    int ShowMessage(const std::string& text, unsigned) override
    {
        texts.push_back(text);
        return 0;
    }
    std::vector<std::string> texts;
};

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char above 127 may be.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Opens the key anew at each call, so it sees what is stored now and not what the dialog read
// earlier. Empty both when the key cannot be opened and when the value is missing.
std::optional<std::uint32_t> StoredValue(const char* name)
{
    RegistryKey key;
    if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key))
        return std::nullopt;
    return key.QueryFourBytes(name);
}

std::string StoredText(const char* name)
{
    const std::optional<std::uint32_t> value = StoredValue(name);
    // A stored 0 reads "0", which keeps it apart from a value that is not there.
    return value ? std::to_string(*value) : std::string("not set");
}

void Show(const ControlModel& model, const PortConfigServices& services, bool elevated,
          std::ostream& out)
{
    // The model holds only names, so the map is read again for the device behind each. "None" has
    // no entry in it and is printed on its own.
    std::vector<SerialPortEntry> entries;
    EnumerateSerialPorts(entries, services.deviceFolders);
    out << "Ports:\n  None\n";
    for (const std::string& name : model.Get(kPortList).items) {
        for (const SerialPortEntry& e : entries)
            if (e.name == name)
                out << "  " << name << "\t" << e.device << "\n";
    }
    // Taken from the key, since the restricted dialog always selects "None". A stored 3 prints as
    // "3 (COM3)", while 0 means no port and gets no name.
    const std::optional<std::uint32_t> port = StoredValue(kPortCommunicationValue);
    out << "Stored in " << LocateHive(HKEY_LOCAL_MACHINE).file << ", " << kPortConfigurationKey
        << ":\n  " << kPortCommunicationValue << "\t" << StoredText(kPortCommunicationValue)
        << (port && *port != 0 ? " (COM" + std::to_string(*port) + ")" : "") << "\n  "
        << kScanHeadSNValue << "\t" << StoredText(kScanHeadSNValue) << "\n";
    RegistryKey key;
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key)) {
        for (const char* name : {kHeadKindValue, kCameraIdValue, kCameraPixelSizeValue}) {
            out << "  " << name << "\t" << key.QueryString(name).value_or("not set") << "\n";
        }
        // Each optional number as zel takes it.
        for (const MachineSetting& setting : MachineSettings()) {
            const std::optional<std::uint32_t> stored = key.QueryFourBytes(setting.name);
            out << "  " << setting.name << "\t";
            // The first test that applies decides the text: missing, wrong type, out of range,
            // else the number itself. A setting with anyType skips the type test.
            if (!stored)
                out << "not set (zel takes " << setting.otherwise << ")";
            else if (!setting.anyType && !key.QueryDword(setting.name))
                out << "not a REG_DWORD (zel takes " << setting.otherwise << ")";
            else if (!ReadMachineSetting(key, setting))
                out << *stored << ", outside " << MachineSettingRange(setting) << " (zel takes "
                    << setting.otherwise << ")";
            else
                out << *stored;
            out << "\n";
        }
    }
    out << (elevated ? "This user may change it.\n"
                     : "Changing it needs administrator rights (sudo or pkexec).\n");
}

} // namespace

namespace {

// Whether the request sets anything that the dialog stores.
bool WantsDialogValues(const PortConfigRequest& request)
{
    // Tests whether an option was given, not whether its value has text: an empty --pixel-um
    // counts, as it clears the stored size.
    return request.port || request.serial || request.camera || request.slit || request.pixelUm;
}

// The result points into the table of MachineSettings() and is kept in the request, so that table
// must stay in place as long as the request is used. Null means that the word is no such option.
const MachineSetting* SettingOfOption(const std::string& option)
{
    for (const MachineSetting& setting : MachineSettings())
        if (option == setting.option)
            return &setting;
    return nullptr;
}

// Why the optional numbers cannot be stored as given (empty when they can): each must be a
// decimal number that zel takes, or empty.
std::string SettingsProblem(const PortConfigRequest& request)
{
    for (const auto& [setting, text] : request.settings) {
        // An empty text asks for removal, so there is no number to check.
        if (text.empty())
            continue;
        // Uses the parser of the serial number: digits with blanks around them, at most
        // 4294967295. StoreSettings relies on this check having passed.
        const std::optional<std::uint32_t> value = ParseScanHeadNumber(text);
        if (!value || !TakesMachineSetting(*setting, *value))
            return std::string(setting->option) + " " + text + ": zel takes " +
                   MachineSettingRange(*setting) +
                   (*setting->unit != '\0' ? std::string(" ") + setting->unit : "") + " for " +
                   setting->name + " (an empty value removes it; zel then takes " +
                   setting->otherwise + ")";
    }
    return {};
}

// Stores and removes the optional numbers; 0, or 1 with the reason on `err` when the hive could
// not be written.
int StoreSettings(const PortConfigRequest& request, std::ostream& out, std::ostream& err)
{
    RegistryKey key;
    // `result` carries the first failure through the steps below: after it nothing more is removed
    // or written, and the text in `said` is not printed.
    RegistryResult result = RegistryKey::Create(HKEY_LOCAL_MACHINE, kPortConfigurationKey,
                                                KEY_QUERY_VALUE | KEY_SET_VALUE, key);
    std::vector<RegistryValue> values;
    std::string said;
    for (const auto& [setting, text] : request.settings) {
        if (text.empty()) {
            if (result) {
                result = key.DeleteValue(setting->name);
                // Removing a value that is not there counts as done.
                if (result.status == RegistryStatus::NotFound)
                    result = RegistryResult{};
            }
            said += (said.empty() ? "removed " : ", removed ") + std::string(setting->name);
        } else {
            // Dereferenced without a test, because SettingsProblem has already refused any text
            // that does not parse.
            const std::uint32_t value = *ParseScanHeadNumber(text);
            // New values are collected and written in one call after the loop, whereas removals
            // happen at once.
            values.push_back(RegistryValue::Dword(setting->name, value));
            said += (said.empty() ? "stored " : ", stored ") + std::string(setting->name) + " " +
                    std::to_string(value);
        }
    }
    if (result && !values.empty())
        result = key.SetValues(values);
    if (!result) {
        err << "obconfig: could not write " << LocateHive(HKEY_LOCAL_MACHINE).file << " ("
            << result.message << "); the optional values were not stored\n";
        return 1;
    }
    out << said << " in " << LocateHive(HKEY_LOCAL_MACHINE).file << "\n";
    return 0;
}

} // namespace

bool Wanted(const PortConfigRequest& request)
{
    // The settings are asked for separately because WantsDialogValues covers only what the dialog
    // stores.
    return request.show || WantsDialogValues(request) || !request.settings.empty();
}

std::string MachineSettingsHelp()
{
    // Each option on a line of its own, its text below it in lines of at most 90 characters.
    constexpr std::size_t kWidth = 90;
    const std::string indent(6, ' ');
    std::string text;
    for (const MachineSetting& setting : MachineSettings()) {
        const std::string words = std::string(setting.name) + ": " + setting.meaning + "; " +
                                  MachineSettingRange(setting) +
                                  (*setting.unit != '\0' ? std::string(" ") + setting.unit : "") +
                                  " (empty: removed, zel takes " + setting.otherwise + ")";
        text += "  " + std::string(setting.option) + " N\n";
        std::string line = indent;
        std::size_t at = 0;
        while (at < words.size()) {
            std::size_t end = words.find(' ', at);
            if (end == std::string::npos)
                end = words.size();
            const std::string word = words.substr(at, end - at);
            // The 1 is the space before the word: a line of 80 characters still takes a word of 9,
            // making 90, but not one of 10. The first word of a line is placed whatever its
            // length, so a very long one cannot produce an empty line.
            if (line.size() > indent.size() && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line = indent;
            }
            line += (line.size() > indent.size() ? " " : "") + word;
            // Steps over the space; after the last word this passes the end of the text and ends
            // the loop.
            at = end + 1;
        }
        // The last line is still waiting here, since the loop adds a line only when the next word
        // does not fit.
        text += line + "\n";
    }
    return text;
}

bool ParsePortConfigRequest(const std::vector<std::string>& args, PortConfigRequest& request,
                            std::vector<std::string>& otherWords, std::string& problem)
{
    // Starts from an empty request, while otherWords is only appended to. When false is returned,
    // the request may be partly filled.
    request = PortConfigRequest{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i];
        std::optional<std::string> value;
        // Splits at the first "=", so "--camera=a=b" gives the value "a=b" and "--port=" an empty
        // value, which is not a missing one. Words that do not start with "--" stay whole.
        if (const std::size_t equals = word.find('=');
            word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
        }
        // The two switches take no value: "--show=x" matches no branch here and ends up whole in
        // otherWords.
        if (word == "--show" && !value) {
            request.show = true;
        } else if (word == "--slit" && !value) {
            request.slit = true;
        } else if (word == "--port" || word == "--serial" || word == "--camera" ||
                   word == "--pixel-um" || SettingOfOption(word) != nullptr) {
            if (!value) {
                if (i + 1 >= args.size()) {
                    problem = word + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, so "--port --show" asks for a
                // port named "--show".
                value = args[++i];
            }
            // Settings are kept in the order given, repeats included; for the four options below
            // the last one given wins.
            if (const MachineSetting* setting = SettingOfOption(word)) {
                request.settings.emplace_back(setting, *value);
                continue;
            }
            (word == "--port"     ? request.port
             : word == "--serial" ? request.serial
             : word == "--camera" ? request.camera
                                  : request.pixelUm) = *value;
        } else {
            // Passes on the original argument, because `word` may have been cut at its "=".
            otherWords.push_back(args[i]);
        }
    }
    return true;
}

int RunPortConfigCommand(const PortConfigRequest& request, PortConfigServices services,
                         const ElevatedRunner& runElevated, std::ostream& out, std::ostream& err)
{
    TextSink messages;
    // The dialog's messages are collected for standard error, and without a launcher its OnOK
    // cannot start a copy. Elevation goes through runElevated below.
    services.messages = &messages;
    services.launcher = nullptr;
    const PortConfigServices copy = services;
    ControlModel model(PortConfigTemplate());
    COBConfigDlg dialog(model, services);
    // Fills the port list and reads the stored values; the checks and the defaults below depend on
    // both.
    dialog.OnInitDialog();
    if (request.show) {
        Show(model, copy, dialog.Elevated(), out);
        // A request that also sets something goes on to store it after showing the present state.
        if (!WantsDialogValues(request) && request.settings.empty())
            return 0;
    }

    // The dialog's checks first, so that a mistake is said before any password is asked for.
    int selection = model.GetCurSel(kPortList);
    if (request.port) {
        // Any spelling of "none" becomes the list's own entry, and "com3" is looked up as "COM3".
        const std::string wanted =
            Upper(*request.port) == Upper(kPortNoneEntry) ? kPortNoneEntry : Upper(*request.port);
        selection = model.FindStringExact(kPortList, wanted);
        if (selection < 0) {
            err << "obconfig: " << *request.port
                << " is not a port of this machine; the list holds "
                << Joined(model.Get(kPortList).items) << " (obconfig --show says more)\n";
            return 2;
        }
    }
    if (request.serial && !ParseScanHeadNumber(*request.serial)) {
        err << "obconfig: --serial " << *request.serial << ": " << kUnsignedNumberPrompt
            << " (0 to 4294967295)\n";
        return 2;
    }

    // Only receives the result of the check; the dialog parses the text again. An empty text is
    // let through because it clears the size.
    double pixelUm = 0.0;
    if (request.pixelUm && !request.pixelUm->empty() &&
        !ParsePixelSize(*request.pixelUm, pixelUm)) {
        err << "obconfig: --pixel-um " << *request.pixelUm << ": " << kPortPixelSizeMessage << "\n";
        return 2;
    }
    if (request.camera && request.slit) {
        err << "obconfig: --camera and --slit choose two heads; give one\n";
        return 2;
    }
    if (request.camera && request.camera->empty()) {
        err << "obconfig: --camera: " << kPortCameraIdMessage << "\n";
        return 2;
    }
    if (const std::string problem = SettingsProblem(request); !problem.empty()) {
        err << "obconfig: " << problem << "\n";
        return 2;
    }

    if (!dialog.Elevated()) {
        const std::string program = ChooseRelaunchProgram(
            copy.runningProgram, UserDataHome(copy.environment), copy.installedProgram);
        if (program.empty() || !runElevated) {
            err << "obconfig: writing " << LocateHive(HKEY_LOCAL_MACHINE).file
                << " needs administrator rights: run obconfig with sudo or pkexec\n";
            return 1;
        }
        // The options are appended after the program, so they become the copy's own arguments.
        // --show is left out, as the state has already been printed here.
        std::vector<std::string> argv =
            ElevationCommand(program, copy.environment, copy.fileExists);
        if (request.port)
            argv.insert(argv.end(), {"--port", *request.port});
        if (request.serial)
            argv.insert(argv.end(), {"--serial", *request.serial});
        if (request.camera)
            argv.insert(argv.end(), {"--camera", *request.camera});
        if (request.slit)
            argv.push_back("--slit");
        // Joined with "=", so that an empty value stays visible in the word itself; the copy's
        // parser reads "--pixel-um=" as empty.
        if (request.pixelUm)
            argv.push_back("--pixel-um=" + *request.pixelUm);
        for (const auto& [setting, text] : request.settings)
            argv.push_back(std::string(setting->option) + "=" + text);
        const int code = runElevated(argv);
        // These codes mean that the copy did not run to a normal end. Any other is its own, so a 2
        // for refused values arrives here unchanged.
        if (code < 0 || code == 126 || code == 127) {
            err << "obconfig: the elevated start was refused or failed; nothing was stored\n";
            return 1;
        }
        return code;
    }

    // With optional settings alone the dialog's save is skipped, and port, serial number and head
    // are not rewritten.
    if (!WantsDialogValues(request))
        return StoreSettings(request, out, err);
    // Controls without an option keep what OnInitDialog showed, so OnOK writes those stored values
    // back along with the new ones.
    model.SetCurSel(kPortList, selection);
    if (request.serial)
        model.SetText(kPortScanHeadEdit, *request.serial);
    if (request.camera) {
        model.SetCheck(kPortCameraCheck, true);
        model.SetText(kPortCameraIdEdit, *request.camera);
    }
    if (request.slit)
        model.SetCheck(kPortCameraCheck, false);
    if (request.pixelUm)
        model.SetText(kPortCameraPixelEdit, *request.pixelUm);
    dialog.OnOK();
    for (const std::string& text : messages.texts)
        err << "obconfig: " << text << "\n";
    // A message or a missing result means that OnOK refused the values and saved nothing.
    if (!messages.texts.empty() || !dialog.Result())
        return 2;

    // The dialog closes even when the key could not be written; here that is said.
    const std::uint32_t port = PortNumberOf(model.Get(kPortList).items[selection]);
    // A missing value compares unequal to any number, so an unwritten key is caught even when the
    // expected number is 0.
    if (StoredValue(kPortCommunicationValue) != port ||
        StoredValue(kScanHeadSNValue) != dialog.m_dwScanHeadSN) {
        err << "obconfig: could not write " << LocateHive(HKEY_LOCAL_MACHINE).file
            << "; nothing was stored\n";
        return 1;
    }
    out << "stored " << kPortCommunicationValue << " " << port << " ("
        << model.Get(kPortList).items[selection] << ") and " << kScanHeadSNValue << " "
        << dialog.m_dwScanHeadSN;
    if (request.camera || request.slit || request.pixelUm) {
        // Reported from the dialog's member, which holds the values as TakeHead accepted them,
        // with the blanks around the ID removed.
        const HeadConfiguration& head = dialog.m_head;
        out << ", " << kHeadKindValue << " " << (head.camera ? kHeadKindCamera : kHeadKindSlit);
        if (head.camera) {
            out << ", " << kCameraIdValue << " " << head.cameraId;
        }
        if (head.pixelSizeUm > 0.0) {
            out << ", " << kCameraPixelSizeValue << " " << PixelSizeText(head.pixelSizeUm);
        }
    }
    out << " in " << LocateHive(HKEY_LOCAL_MACHINE).file << "\n";
    // Comes last, so the settings are touched only once port and serial number are known to be
    // stored. A 1 from here can therefore follow a successful save of the dialog's values.
    return request.settings.empty() ? 0 : StoreSettings(request, out, err);
}

} // namespace zel
