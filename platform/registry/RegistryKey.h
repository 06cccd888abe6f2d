#pragma once
// An open registry key, in the spirit of the Windows registry functions: open or create by root
// and path, typed queries, writes, deletes and enumeration. Every call reads the hive file
// afresh, so changes by other processes are seen at once; every change is one locked, atomic
// rewrite of the hive (see HiveFile.h).
#include "platform/registry/HiveFile.h"
#include "platform/registry/RegistryHive.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Access rights, numbered as in Windows. Only the write rights (KEY_SET_VALUE,
// KEY_CREATE_SUB_KEY) are checked against the file system.
enum : std::uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

class RegistryKey {
public:
    RegistryKey() = default;

    // Opens an existing key; "" opens the root itself. Asking for a write right fails with
    // AccessDenied when the hive's folder may not be written, as opening a machine-wide key for
    // writing fails without administrator rights.
    static RegistryResult Open(RegistryRoot root, std::string_view path, std::uint32_t access,
                               RegistryKey& key);
    // Opens the key, creating it and any missing keys above it.
    static RegistryResult Create(RegistryRoot root, std::string_view path, std::uint32_t access,
                                 RegistryKey& key, bool* created = nullptr);
    // Removes a key with all its subkeys and values. The root itself cannot be removed.
    static RegistryResult Delete(RegistryRoot root, std::string_view path);

    bool IsOpen() const { return m_open; }
    void Close() { m_open = false; }
    RegistryRoot Root() const { return m_root; }
    const std::string& Path() const { return m_path; }

    // Empty when the value is missing, has another type, or the hive cannot be read.
    std::optional<std::uint32_t> QueryDword(std::string_view name) const;
    std::optional<std::string> QueryString(std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> QueryBinary(std::string_view name) const;
    // Any type; the status tells a missing value (NotFound) from an unreadable hive.
    RegistryResult QueryValue(std::string_view name, RegistryValue& value) const;
    // The value's raw bytes read into a zeroed 4-byte buffer as a little-endian number, whatever
    // its type, as a query into a 32-bit variable reads it; empty when the value is missing or
    // does not fit.
    std::optional<std::uint32_t> QueryFourBytes(std::string_view name) const;

    RegistryResult SetDword(std::string_view name, std::uint32_t value);
    RegistryResult SetString(std::string_view name, std::string_view text);
    RegistryResult SetBinary(std::string_view name, const std::vector<std::uint8_t>& bytes);
    RegistryResult SetValue(const RegistryValue& value);
    // Writes all `values` in one locked, atomic rewrite: a reader sees all of them changed or
    // none. Nothing is written when one of them is invalid.
    RegistryResult SetValues(const std::vector<RegistryValue>& values);
    RegistryResult DeleteValue(std::string_view name);
    // Removes a subkey (a relative path) with everything under it.
    RegistryResult DeleteSubKey(std::string_view path);

    // Subkey names sorted case-insensitively; values in the order they were first written.
    RegistryResult EnumKeys(std::vector<std::string>& names) const;
    RegistryResult EnumValues(std::vector<RegistryValue>& values) const;

private:
    RegistryResult Read(RegistryNode& hive, const RegistryNode*& key) const;
    RegistryResult
    Change(std::uint32_t right,
           const std::function<RegistryResult(RegistryNode& key, bool& changed)>& change);

    bool m_open = false;
    RegistryRoot m_root = RegistryRoot::LocalMachine;
    std::uint32_t m_access = 0;
    std::string m_path;
    HiveLocation m_hive;
    std::vector<std::string> m_names; // from the hive's top key, prefix included
};

// The user's own classes, HKEY_CURRENT_USER\SOFTWARE\Classes: where a server registers its
// ProgID when its user may not write the machine hive.
inline constexpr char kUserClassesKey[] = "SOFTWARE\\Classes";

// Opens the class registration of `progId` for reading as clients see it: the user's own
// (kUserClassesKey) before the machine's (HKEY_CLASSES_ROOT), as the registry merges the two.
// `keyName` receives the full name of the key opened, or of the machine's when neither exists
// (NotFound).
RegistryResult OpenClassKey(std::string_view progId, RegistryKey& key, std::string& keyName);

// What a client says when no hive has the class registration of `progId`: which hives it read,
// and that a server registers itself when it runs.
std::string UnregisteredClassText(std::string_view progId);

} // namespace zel
