/*
 * Keeps a table in the machine-wide hive that gives serial devices COM names: a value's name is
 * the device path and its text the COM name. Refresh matches the table to the devices present,
 * dropping entries whose path is gone and numbering new devices. Enumeration and registration both
 * run it, and ResolvePortName looks names up through enumeration. When the hive may not be
 * written, enumeration still answers from the refreshed copy in memory. Changes to the file happen
 * inside UpdateHiveFile callbacks, on the tree passed to them.
 */
#include "platform/serial/SerialPortMap.h"

#include "platform/registry/HiveFile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <set>
#include <sys/stat.h>

namespace zel {

namespace {

RegistryResult Failure(RegistryStatus status, std::string message)
{
    RegistryResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    // stat() follows links, so a by-id link whose device is unplugged counts as missing.
    return ::stat(path.c_str(), &info) == 0;
}

// The device a path leads to, so one adapter is never entered twice.
std::string Identity(const std::string& path)
{
    char resolved[PATH_MAX];
    // A link under by-id and the ttyUSB0 it points to give the same text here. A path that cannot
    // be resolved stands for itself.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// n of "COMn" (any case), or 0 when the text is not of that form.
int ComNumber(std::string_view name)
{
    if (name.size() < 4 || !RegistryNamesEqual(name.substr(0, 3), "COM")) {
        return 0;
    }
    int n = 0;
    for (char c : name.substr(3)) {
        // The limit is tested before a digit is added, so n stays at or below 100000 * 10 + 9 =
        // 1000009 and cannot overflow. "COM12" gives 1 * 10 + 2 = 12; "COM0" gives 0, just like
        // malformed text.
        if (c < '0' || c > '9' || n > 100000) {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

// A folder that is missing or cannot be opened gives an empty list, not an error. The names come
// in no useful order, so ScanDevices sorts them.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Cuts a name into its text and its trailing number, "ttyUSB10" into "ttyUSB" and 10, and the
    // pairs compare text first. A name without digits gets -1 and so sorts before the same text
    // with a 0.
    auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') {
            --digits;
        }
        const std::string number = s.substr(digits);
        return std::make_pair(s.substr(0, digits),
                              number.empty() ? -1L : std::strtol(number.c_str(), nullptr, 10));
    };
    return split(a) < split(b);
}

// Linux can list ttyS nodes that have no hardware behind them, so ScanDevices asks this for those
// names. A type that is missing, unreadable or zero counts as no port.
bool IsRealUart(const SerialDeviceFolders& folders, const std::string& name)
{
    std::ifstream in(folders.sys + "/" + name + "/type");
    int type = 0;
    return (in >> type) && type != 0;
}

// The order matters, because Refresh enters the first path it meets for a device. By-id links come
// first: they name the adapter itself, while a ttyUSB number can change when it is plugged in
// again.
std::vector<std::string> ScanDevices(const SerialDeviceFolders& folders)
{
    std::vector<std::string> devices;
    const std::string byId = folders.dev + "/serial/by-id";
    std::vector<std::string> names = ListFolder(byId);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        devices.push_back(byId + "/" + name);
    }
    names = ListFolder(folders.dev);
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        for (const std::string& name : names) {
            // At least one digit and nothing else may follow the prefix: ttyS0 passes, while ttyS
            // and ttySAC0 do not.
            const bool numbered =
                name.size() > std::string_view(prefix).size() && name.starts_with(prefix) &&
                name.find_first_not_of("0123456789", std::string_view(prefix).size()) ==
                    std::string::npos;
            if (numbered && (std::string_view(prefix) != "ttyS" || IsRealUart(folders, name))) {
                devices.push_back(folders.dev + "/" + name);
            }
        }
    }
    return devices;
}

// Turns each text value into an entry, with the COM name from the data and the device path from
// the value's name. A null key gives no entries.
std::vector<SerialPortEntry> EntriesOf(const RegistryNode* key)
{
    std::vector<SerialPortEntry> entries;
    if (key != nullptr) {
        for (const RegistryValue& value : key->Values()) {
            if (value.type == REG_SZ) {
                entries.push_back({std::string(value.data.begin(), value.data.end()), value.name});
            }
        }
    }
    return entries;
}

// Finds the lowest unused number from 1 up: with COM1 and COM3 taken it gives 2. A name that is
// not of the COM form adds 0 to the set, which blocks nothing.
int FirstFreeNumber(const RegistryNode& key)
{
    std::set<int> used;
    for (const SerialPortEntry& entry : EntriesOf(&key)) {
        used.insert(ComNumber(entry.name));
    }
    int n = 1;
    while (used.count(n) != 0) {
        ++n;
    }
    return n;
}

std::vector<std::string> MapPath()
{
    std::vector<std::string> names;
    SplitRegistryPath(kSerialPortMapKey, names);
    return names;
}

// Brings the map in `root` up to date with the devices present; true when it changed.
bool Refresh(RegistryNode& root, const SerialDeviceFolders& folders)
{
    RegistryNode& key = root.CreatePath(MapPath());
    bool changed = false;
    std::set<std::string> covered;
    // Known entries go first, so a device already in the table keeps its name even if the scan
    // finds it by another path. EntriesOf returns copies, which allows removing values from `key`
    // inside the loop.
    for (const SerialPortEntry& entry : EntriesOf(&key)) {
        if (Exists(entry.device)) {
            covered.insert(Identity(entry.device));
        } else {
            key.RemoveValue(entry.device);
            changed = true;
        }
    }
    for (const std::string& device : ScanDevices(folders)) {
        // insert() also marks the device as covered, so a ttyUSB0 scanned after its by-id link is
        // skipped and gets no second number.
        if (!Exists(device) || !covered.insert(Identity(device)).second) {
            continue;
        }
        // The free number is searched again for each device, because the value just set has taken
        // one.
        key.SetValue(RegistryValue::String(device, "COM" + std::to_string(FirstFreeNumber(key))));
        changed = true;
    }
    return changed;
}

std::string MachineHive()
{
    return LocateHive(HKEY_LOCAL_MACHINE).file;
}

} // namespace

RegistryResult EnumerateSerialPorts(std::vector<SerialPortEntry>& ports,
                                    const SerialDeviceFolders& folders)
{
    ports.clear();
    const std::string file = MachineHive();
    RegistryNode root;
    RegistryResult result = ReadHiveFile(file, root);
    if (!result) {
        return result;
    }
    // The first refresh works on a copy in memory, so the file is updated only when something
    // differs. A hive that may not be written is no error here.
    if (Refresh(root, folders) && CheckHiveWritable(file)) {
        // Store it, redoing the refresh under the lock on what is there now.
        result = UpdateHiveFile(file, [&](RegistryNode& latest, bool& changed) {
            changed = Refresh(latest, folders);
            // Taken after the refresh, so the list returned below matches the tree being stored
            // and not the earlier copy.
            root = latest;
            return RegistryResult{};
        });
        if (!result) {
            return result;
        }
    }
    ports = EntriesOf(root.FindPath(MapPath()));
    return {};
}

RegistryResult ResolvePortName(const std::string& name, std::string& device,
                               const SerialDeviceFolders& folders)
{
    device.clear();
    // An absolute path is used as it stands, without consulting the table or checking that the
    // device exists.
    if (name.starts_with("/")) {
        device = name;
        return {};
    }
    std::string_view portName = name;
    if (portName.starts_with("\\\\.\\")) {
        portName.remove_prefix(4);
    }
    std::vector<SerialPortEntry> ports;
    RegistryResult result = EnumerateSerialPorts(ports, folders);
    if (!result) {
        return result;
    }
    for (const SerialPortEntry& entry : ports) {
        if (RegistryNamesEqual(entry.name, portName)) {
            device = entry.device;
            return {};
        }
    }
    return Failure(RegistryStatus::NotFound, "no serial port is registered as " + name);
}

RegistryResult RegisterSerialPort(const std::string& device, std::string& name,
                                  const SerialDeviceFolders& folders)
{
    name.clear();
    if (!Exists(device)) {
        return Failure(RegistryStatus::NotFound, "no device " + device);
    }
    const std::string file = MachineHive();
    RegistryResult result = CheckHiveWritable(file);
    if (!result) {
        return result;
    }
    return UpdateHiveFile(file, [&](RegistryNode& root, bool& changed) {
        // This may already enter the device, in which case the loop below finds its name. Only a
        // device the scan does not list, such as a pseudo-terminal, goes on to get a number here.
        changed = Refresh(root, folders);
        // The pointer needs no check, as Refresh has just created this path.
        RegistryNode& key = *root.FindPath(MapPath());
        const std::string identity = Identity(device);
        for (const SerialPortEntry& entry : EntriesOf(&key)) {
            // Comparing identities makes a second path to a registered device return the existing
            // name. `changed` then keeps what Refresh reported.
            if (Identity(entry.device) == identity) {
                name = entry.name;
                return RegistryResult{};
            }
        }
        name = "COM" + std::to_string(FirstFreeNumber(key));
        key.SetValue(RegistryValue::String(device, name));
        changed = true;
        return RegistryResult{};
    });
}

RegistryResult UnregisterSerialPort(const std::string& device)
{
    const std::string file = MachineHive();
    RegistryResult result = CheckHiveWritable(file);
    if (!result) {
        return result;
    }
    return UpdateHiveFile(file, [&](RegistryNode& root, bool& changed) {
        RegistryNode* key = root.FindPath(MapPath());
        // Goes by the path as stored, without resolving links, so another path to the same device
        // is not found. A device that is still present and listed by the scan is entered again at
        // the next refresh.
        changed = key != nullptr && key->RemoveValue(device);
        return changed ? RegistryResult{}
                       : Failure(RegistryStatus::NotFound, device + " is not registered");
    });
}

} // namespace zel
