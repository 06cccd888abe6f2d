/*
 * Carries out registry calls on a hive file that is read afresh for each operation, so an open key
 * holds no tree: just the hive's location, the key names below its top and the rights asked for.
 * Queries and enumerations go through Read, which parses the file and finds the key by name.
 * Setting and deleting through an open key go through Change, which tests the rights and then
 * edits the tree under the hive's lock. Creating or deleting by root and path goes to the locked
 * update directly. Because no state is cached, changes by other processes show at the next call,
 * and an open key can turn out to be gone.
 */
#include "platform/registry/RegistryKey.h"

namespace zel {

namespace {

// Either bit makes Open test that the hive can be written. Change later tests the one right its
// operation needs.
constexpr std::uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

RegistryResult Failure(RegistryStatus status, std::string message)
{
    RegistryResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// The hive location and the key names from the hive's top key for root + path.
RegistryResult Resolve(RegistryRoot root, std::string_view path, HiveLocation& hive,
                       std::vector<std::string>& names)
{
    hive = LocateHive(root);
    std::vector<std::string> relative;
    if (!SplitRegistryPath(path, relative)) {
        return Failure(RegistryStatus::InvalidName,
                       "invalid registry key path \"" + std::string(path) + "\"");
    }
    // For HKEY_CLASSES_ROOT the path "Zel.Document" becomes SOFTWARE, Classes, Zel.Document. With
    // an empty path the names are the prefix alone, which for the other two roots is an empty
    // list.
    names = hive.prefix;
    names.insert(names.end(), relative.begin(), relative.end());
    return {};
}

std::string Describe(std::string_view path)
{
    return "registry key \"" + std::string(path) + "\"";
}

} // namespace

// The result is built in a local object and moved into the caller's key as the last step, so a
// failure leaves no half-filled key behind.
RegistryResult RegistryKey::Open(RegistryRoot root, std::string_view path, std::uint32_t access,
                                 RegistryKey& key)
{
    key.Close();
    RegistryKey opened;
    RegistryResult result = Resolve(root, path, opened.m_hive, opened.m_names);
    if (!result) {
        return result;
    }
    RegistryNode hive;
    result = ReadHiveFile(opened.m_hive.file, hive);
    if (!result) {
        return result;
    }
    // The root of a hive always exists, even before anything has been written below it.
    if (!path.empty() && hive.FindPath(opened.m_names) == nullptr) {
        return Failure(RegistryStatus::NotFound, Describe(path) + " does not exist");
    }
    // A denial shows at opening instead of at the first change. It comes after the lookup, so a
    // key that does not exist gives NotFound even where the hive cannot be written.
    if ((access & kWriteRights) != 0) {
        result = CheckHiveWritable(opened.m_hive.file);
        if (!result) {
            return result;
        }
    }
    opened.m_open = true;
    opened.m_root = root;
    opened.m_access = access;
    opened.m_path = std::string(path);
    key = std::move(opened);
    return {};
}

// The folder must be writable even when the key already exists and `access` asks for reading
// alone.
RegistryResult RegistryKey::Create(RegistryRoot root, std::string_view path, std::uint32_t access,
                                   RegistryKey& key, bool* created)
{
    key.Close();
    if (created != nullptr) {
        *created = false;
    }
    HiveLocation hive;
    std::vector<std::string> names;
    RegistryResult result = Resolve(root, path, hive, names);
    if (!result) {
        return result;
    }
    // Tested before UpdateHiveFile, which would otherwise start by making folders and the lock
    // file.
    result = CheckHiveWritable(hive.file);
    if (!result) {
        return result;
    }
    bool isNew = false;
    result = UpdateHiveFile(
        hive.file,
        [&](RegistryNode& top, bool& changed) {
            // An existing key leaves `changed` false, so the hive is not rewritten.
            top.CreatePath(names, &isNew);
            changed = isNew;
            return RegistryResult{};
        },
        hive.fileMode);
    if (!result) {
        return result;
    }
    // The top key of a hive is not reported as new. An empty path under HKEY_CLASSES_ROOT still
    // can be, since its names are SOFTWARE and Classes.
    if (created != nullptr) {
        *created = isNew && !names.empty();
    }
    // The lock is released by now and the file is read again. If another process removes the key
    // in between, this gives NotFound although `created` is already true.
    return Open(root, path, access, key);
}

RegistryResult RegistryKey::Delete(RegistryRoot root, std::string_view path)
{
    HiveLocation hive;
    std::vector<std::string> names;
    RegistryResult result = Resolve(root, path, hive, names);
    if (!result) {
        return result;
    }
    // Without this test, an empty path would take the last name of an empty list, or under
    // HKEY_CLASSES_ROOT remove SOFTWARE\Classes itself.
    if (path.empty()) {
        return Failure(RegistryStatus::AccessDenied, "the root of a hive cannot be removed");
    }
    result = CheckHiveWritable(hive.file);
    if (!result) {
        return result;
    }
    return UpdateHiveFile(
        hive.file,
        [&](RegistryNode& top, bool& changed) {
            // For A\B\C the parent is A\B and C is removed from it. This shortens the captured
            // list, so the callback may run just once per call.
            const std::string last = names.back();
            names.pop_back();
            RegistryNode* parent = top.FindPath(names);
            changed = parent != nullptr && parent->RemoveSubkey(last);
            // A failure makes UpdateHiveFile return before it writes.
            return changed ? RegistryResult{}
                           : Failure(RegistryStatus::NotFound, Describe(path) + " does not exist");
        },
        hive.fileMode);
}

// On success `key` points into `hive`, so the caller must keep that tree alive and unchanged while
// using it. Success with a null `key` is possible: a root whose top keys have not been written
// yet. Callers treat it as an empty key.
RegistryResult RegistryKey::Read(RegistryNode& hive, const RegistryNode*& key) const
{
    key = nullptr;
    if (!m_open) {
        return Failure(RegistryStatus::NotOpen, "the registry key is not open");
    }
    RegistryResult result = ReadHiveFile(m_hive.file, hive);
    if (!result) {
        return result;
    }
    key = hive.FindPath(m_names);
    if (key == nullptr && !m_path.empty()) {
        return Failure(RegistryStatus::NotFound, Describe(m_path) + " no longer exists");
    }
    return {};
}

// The rights are those kept from Open and are tested before the file is touched. `right` should be
// a single bit, as one matching bit is enough to pass.
RegistryResult
RegistryKey::Change(std::uint32_t right,
                    const std::function<RegistryResult(RegistryNode& key, bool& changed)>& change)
{
    if (!m_open) {
        return Failure(RegistryStatus::NotOpen, "the registry key is not open");
    }
    if ((m_access & right) == 0) {
        return Failure(RegistryStatus::AccessDenied,
                       Describe(m_path) + " was not opened for this change");
    }
    return UpdateHiveFile(
        m_hive.file,
        [&](RegistryNode& top, bool& changed) {
            // Looked up again inside the lock, because another process may have removed the key
            // since it was opened.
            RegistryNode* key = top.FindPath(m_names);
            if (key == nullptr) {
                if (!m_path.empty()) {
                    return Failure(RegistryStatus::NotFound,
                                   Describe(m_path) + " no longer exists");
                }
                // A root whose top keys (SOFTWARE\Classes) have not been written yet.
                key = &top.CreatePath(m_names);
            }
            // Keys created just above exist in memory alone until `change` succeeds and sets
            // `changed`; deleting from an unwritten root therefore leaves the file as it was.
            return change(*key, changed);
        },
        m_hive.fileMode);
}

// A closed key, an unreadable hive, an absent value and a wrong type all give the same empty
// result; QueryValue tells them apart.
std::optional<std::uint32_t> RegistryKey::QueryDword(std::string_view name) const
{
    RegistryValue value;
    if (!QueryValue(name, value) || value.type != REG_DWORD || value.data.size() != 4) {
        return std::nullopt;
    }
    // Lowest byte first: 03 01 00 00 gives 3 + 256 = 259. The casts come before the shifts so that
    // a high top byte does not overflow a signed int.
    return static_cast<std::uint32_t>(value.data[0]) |
           static_cast<std::uint32_t>(value.data[1]) << 8 |
           static_cast<std::uint32_t>(value.data[2]) << 16 |
           static_cast<std::uint32_t>(value.data[3]) << 24;
}

std::optional<std::string> RegistryKey::QueryString(std::string_view name) const
{
    RegistryValue value;
    if (!QueryValue(name, value) || value.type != REG_SZ) {
        return std::nullopt;
    }
    return std::string(value.data.begin(), value.data.end());
}

std::optional<std::vector<std::uint8_t>> RegistryKey::QueryBinary(std::string_view name) const
{
    RegistryValue value;
    if (!QueryValue(name, value) || value.type != REG_BINARY) {
        return std::nullopt;
    }
    // A member is not moved implicitly on return; without std::move the bytes would be copied.
    return std::move(value.data);
}

RegistryResult RegistryKey::QueryValue(std::string_view name, RegistryValue& value) const
{
    RegistryNode hive;
    const RegistryNode* key = nullptr;
    RegistryResult result = Read(hive, key);
    if (!result) {
        return result;
    }
    const RegistryValue* found = key != nullptr ? key->FindValue(name) : nullptr;
    if (found == nullptr) {
        return Failure(RegistryStatus::NotFound, "registry value \"" + std::string(name) +
                                                     "\" does not exist in " + Describe(m_path));
    }
    // Copied because `found` points into the local tree. On failure `value` keeps what it held.
    value = *found;
    return {};
}

// Accepts a value of whatever type if its raw form has at most four bytes, and fills the upper
// bytes with zero. Binary 01 02 gives 513 and empty binary gives 0. A text counts its terminating
// zero, so "abc" fits and "abcd" does not.
std::optional<std::uint32_t> RegistryKey::QueryFourBytes(std::string_view name) const
{
    RegistryValue value;
    if (!QueryValue(name, value)) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> bytes = value.RawBytes();
    if (bytes.size() > 4) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        number |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return number;
}

RegistryResult RegistryKey::SetDword(std::string_view name, std::uint32_t value)
{
    return SetValue(RegistryValue::Dword(std::string(name), value));
}

RegistryResult RegistryKey::SetString(std::string_view name, std::string_view text)
{
    return SetValue(RegistryValue::String(std::string(name), text));
}

RegistryResult RegistryKey::SetBinary(std::string_view name, const std::vector<std::uint8_t>& bytes)
{
    return SetValue(RegistryValue::Binary(std::string(name), bytes));
}

RegistryResult RegistryKey::SetValue(const RegistryValue& value)
{
    return SetValues({value});
}

// The whole batch is checked before the lock is taken, then written in one replacement, so a bad
// value stops all of them and readers do not see half a batch.
RegistryResult RegistryKey::SetValues(const std::vector<RegistryValue>& values)
{
    for (const RegistryValue& value : values) {
        if (value.type != REG_DWORD && value.type != REG_SZ && value.type != REG_BINARY) {
            return Failure(RegistryStatus::InvalidName, "unsupported registry value type");
        }
        if (value.type == REG_DWORD && value.data.size() != 4) {
            return Failure(RegistryStatus::InvalidName, "a REG_DWORD value holds exactly 4 bytes");
        }
    }
    return Change(KEY_SET_VALUE, [&](RegistryNode& key, bool& changed) {
        // A value written again as it stands leaves the file alone: registering at every start
        // must not rewrite (and sync) the hive each time.
        changed = false;
        for (const RegistryValue& value : values) {
            // Searched anew for each value, since SetValue may append and move the stored ones. A
            // name differing just in case counts as the same value.
            const RegistryValue* old = key.FindValue(value.name);
            if (old == nullptr || old->type != value.type || old->data != value.data) {
                key.SetValue(value);
                changed = true;
            }
        }
        return RegistryResult{};
    });
}

RegistryResult RegistryKey::DeleteValue(std::string_view name)
{
    return Change(KEY_SET_VALUE, [&](RegistryNode& key, bool& changed) {
        changed = key.RemoveValue(name);
        return changed ? RegistryResult{}
                       : Failure(RegistryStatus::NotFound,
                                 "registry value \"" + std::string(name) + "\" does not exist");
    });
}

RegistryResult RegistryKey::DeleteSubKey(std::string_view path)
{
    std::vector<std::string> names;
    // An empty path splits successfully into no names, which would leave names.back() nothing to
    // return.
    if (path.empty() || !SplitRegistryPath(path, names)) {
        return Failure(RegistryStatus::InvalidName,
                       "invalid registry key path \"" + std::string(path) + "\"");
    }
    // Removing a subkey needs the right to create subkeys, not the right to set values.
    return Change(KEY_CREATE_SUB_KEY, [&](RegistryNode& key, bool& changed) {
        const std::string last = names.back();
        names.pop_back();
        RegistryNode* parent = key.FindPath(names);
        changed = parent != nullptr && parent->RemoveSubkey(last);
        return changed ? RegistryResult{}
                       : Failure(RegistryStatus::NotFound, Describe(path) + " does not exist");
    });
}

// Lists the direct subkeys. The list is emptied first, so it is empty after a failure too.
RegistryResult RegistryKey::EnumKeys(std::vector<std::string>& names) const
{
    names.clear();
    RegistryNode hive;
    const RegistryNode* key = nullptr;
    RegistryResult result = Read(hive, key);
    if (result && key != nullptr) {
        for (const RegistryNode& sub : key->Subkeys()) {
            names.push_back(sub.Name());
        }
    }
    return result;
}

RegistryResult RegistryKey::EnumValues(std::vector<RegistryValue>& values) const
{
    values.clear();
    RegistryNode hive;
    const RegistryNode* key = nullptr;
    RegistryResult result = Read(hive, key);
    if (result && key != nullptr) {
        values = key->Values();
    }
    return result;
}

RegistryResult OpenClassKey(std::string_view progId, RegistryKey& key, std::string& keyName)
{
    const std::string userPath = std::string(kUserClassesKey) + "\\" + std::string(progId);
    RegistryResult result = RegistryKey::Open(HKEY_CURRENT_USER, userPath, KEY_READ, key);
    // The machine's classes are tried just when the user has no such key. A damaged or refused
    // user hive is reported, not passed over. An empty progId also ends here, as its trailing
    // backslash makes the path invalid.
    if (result.status != RegistryStatus::NotFound) {
        keyName = "HKEY_CURRENT_USER\\" + userPath;
        return result;
    }
    keyName = "HKEY_CLASSES_ROOT\\" + std::string(progId);
    return RegistryKey::Open(HKEY_CLASSES_ROOT, progId, KEY_READ, key);
}

} // namespace zel

namespace zel {

// The file names come from LocateHive at the time of the call, the same lookup that OpenClassKey's
// opens use, so the text follows the current environment.
std::string UnregisteredClassText(std::string_view progId)
{
    // Said as this system does it: servers register their names when they first run.
    return "\"" + std::string(progId) + "\" is not registered for this user or on this " +
           "machine: neither " + LocateHive(HKEY_CURRENT_USER).file + " nor the machine hive " +
           LocateHive(HKEY_CLASSES_ROOT).file +
           " has its key. A server registers its name when it runs: start zel once (zel "
           "-Automation) for Zel.Document, zelbench for the bench's profiler; ZEL_REGISTRY_DIR "
           "must name the same folder for the server and its clients";
}

} // namespace zel
