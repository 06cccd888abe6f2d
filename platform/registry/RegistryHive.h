#pragma once
// One registry hive in memory (keys with subkeys and typed values) and its text form on disk.
// Pure data and parsing: no files, no locks. Names compare case-insensitively (ASCII letters),
// keeping the case they were written with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Value types, numbered as the Windows registry numbers them.
enum : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// Result codes, numbered as the Windows registry functions number them.
enum class RegistryStatus : long {
    Success = 0,
    NotFound = 2,      // ERROR_FILE_NOT_FOUND: no such key or value
    AccessDenied = 5,  // ERROR_ACCESS_DENIED: no right to write the hive, or key opened without it
    NotOpen = 6,       // ERROR_INVALID_HANDLE: the key object is closed
    InvalidName = 161, // ERROR_BAD_PATHNAME: empty key name in a path, or a control character
    Damaged = 1009,    // ERROR_BADDB: the hive file cannot be parsed; left as it is
    IoError = 1016,    // ERROR_REGISTRY_IO_FAILED: reading or writing the hive file failed
};

// A status with a text for people: the file and line of a damaged hive, the path and system
// error of a failed read or write. The text is empty on success.
struct RegistryResult {
    RegistryStatus status = RegistryStatus::Success;
    std::string message;

    bool ok() const { return status == RegistryStatus::Success; }
    explicit operator bool() const { return ok(); }
};

struct RegistryValue {
    std::string name;
    std::uint32_t type = REG_NONE;
    // REG_DWORD: 4 bytes, little-endian. REG_SZ: the text, without a terminating zero.
    std::vector<std::uint8_t> data;

    // The bytes as the registry reports them to a raw query: a REG_SZ text ends in one zero byte.
    std::vector<std::uint8_t> RawBytes() const;

    static RegistryValue Dword(std::string name, std::uint32_t value);
    static RegistryValue String(std::string name, std::string_view text);
    static RegistryValue Binary(std::string name, std::vector<std::uint8_t> bytes);
};

class RegistryNode {
public:
    RegistryNode() = default;
    explicit RegistryNode(std::string name) : m_name(std::move(name)) {}

    const std::string& Name() const { return m_name; }
    // Values in the order they were first written; subkeys sorted case-insensitively.
    const std::vector<RegistryValue>& Values() const { return m_values; }
    const std::vector<RegistryNode>& Subkeys() const { return m_subkeys; }

    const RegistryNode* FindSubkey(std::string_view name) const;
    RegistryNode* FindSubkey(std::string_view name);
    // Follows `names` down from this key; null when one of them is missing.
    const RegistryNode* FindPath(const std::vector<std::string>& names) const;
    RegistryNode* FindPath(const std::vector<std::string>& names);
    // Creates the missing keys along `names`; `created` tells whether the last one is new.
    RegistryNode& CreatePath(const std::vector<std::string>& names, bool* created = nullptr);
    bool RemoveSubkey(std::string_view name);

    const RegistryValue* FindValue(std::string_view name) const;
    // Replaces the value of that name (keeping its place and the case of its name) or appends it.
    void SetValue(RegistryValue value);
    // Appends without looking for a value of the same name: the caller knows there is none.
    void AppendValue(RegistryValue value) { m_values.push_back(std::move(value)); }
    bool RemoveValue(std::string_view name);

    bool operator==(const RegistryNode& other) const;

private:
    std::string m_name;
    std::vector<RegistryValue> m_values;
    std::vector<RegistryNode> m_subkeys;
};

bool RegistryNamesEqual(std::string_view a, std::string_view b);

// Splits "SOFTWARE\\Tamrel\\Orbelant" into its key names; "" is the hive's top key. Fails on an
// empty name ("A\\\\B", a leading or trailing backslash) and on control characters.
bool SplitRegistryPath(std::string_view path, std::vector<std::string>& names);

// Parses the text form into `root` (emptied first). On damage returns false with the 1-based line
// and a description.
bool ParseHive(std::string_view text, RegistryNode& root, int& errorLine, std::string& error);

// The text form: one "[KEY\\PATH]" line per key, depth first, then one line per value:
//   "PortCommunication"=dword:00000003
//   "Name"=sz:"text with \" \\ \n \x01 escapes"
//   "Blob"=binary:00 ff 10
// Names and texts are quoted with C escapes; bytes that are not printable ASCII or part of valid
// UTF-8 are written as \xHH. Lines starting with ';' or '#' are comments.
std::string FormatHive(const RegistryNode& root);

} // namespace zel
