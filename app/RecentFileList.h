#pragma once
// The per-user list of the most recently used files, kept in the user hive under the
// application's settings key as values "File1" (newest) to "FileN".
#include <cstddef>
#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kRecentFileListKey = "Software\\Tamrel\\Lorvane\\Recent File List";

class RecentFileList {
public:
    explicit RecentFileList(std::size_t size = 4, std::string key = kRecentFileListKey)
        : m_size(size), m_key(std::move(key))
    {
    }

    // Reads the list; missing values and an unreadable hive give a shorter or empty list.
    void ReadList();
    // Writes the list; false when the user hive cannot be written.
    bool WriteList() const;
    // Puts `path` first; the same path (compared exactly, as Linux paths are) is moved, not
    // doubled, and the oldest entry falls off a full list.
    void Add(const std::string& path);

    const std::vector<std::string>& Files() const { return m_files; }

private:
    std::size_t m_size;
    std::string m_key;
    std::vector<std::string> m_files;
};

} // namespace zel
