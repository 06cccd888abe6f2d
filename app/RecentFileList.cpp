/*
 * Keeps paths in memory, newest first, and copies them to and from numbered registry values. Add
 * changes the memory only, so a change outlives the process only when WriteList runs afterwards.
 */
#include "app/RecentFileList.h"

#include "platform/registry/RegistryKey.h"

#include <algorithm>

namespace zel {

namespace {

std::string ValueName(std::size_t index)
{
    return "File" + std::to_string(index + 1);
}

} // namespace

void RecentFileList::ReadList()
{
    m_files.clear();
    RegistryKey key;
    if (!RegistryKey::Open(HKEY_CURRENT_USER, m_key, KEY_READ, key)) {
        return;
    }
    for (std::size_t i = 0; i < m_size; ++i) {
        // Gaps close up: with File1 and File3 present and File2 missing, File3's path becomes the
        // second entry.
        if (const auto path = key.QueryString(ValueName(i)); path && !path->empty()) {
            m_files.push_back(*path);
        }
    }
}

bool RecentFileList::WriteList() const
{
    RegistryKey key;
    if (!RegistryKey::Create(HKEY_CURRENT_USER, m_key, KEY_WRITE, key)) {
        return false;
    }
    for (std::size_t i = 0; i < m_size; ++i) {
        // Slots beyond the list are deleted so no old path lingers: size 4 with two files removes
        // File3 and File4.
        const RegistryResult r = i < m_files.size() ? key.SetString(ValueName(i), m_files[i])
                                                    : key.DeleteValue(ValueName(i));
        if (!r && r.status != RegistryStatus::NotFound) {
            return false;
        }
    }
    return true;
}

void RecentFileList::Add(const std::string& path)
{
    // Paths on Linux are case-sensitive: "/a.zel" and "/A.zel" are two files.
    const auto same = [&path](const std::string& f) { return f == path; };
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(), same), m_files.end());
    m_files.insert(m_files.begin(), path);
    if (m_files.size() > m_size) {
        m_files.resize(m_size);
    }
}

} // namespace zel
