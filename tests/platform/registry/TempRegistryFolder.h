#pragma once
// Points ZEL_REGISTRY_DIR at a fresh temporary folder for the life of the object, so a test owns
// both hives; restores the previous setting and removes the folder afterwards.
#include "tests/fakes/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zel::test {

class TempRegistryFolder {
public:
    TempRegistryFolder() : m_temp("zel-registry"), m_folder(m_temp.Folder())
    {
        if (const char* old = std::getenv("ZEL_REGISTRY_DIR")) {
            m_previous = old;
        }
        ::setenv("ZEL_REGISTRY_DIR", m_folder.c_str(), 1);
    }
    TempRegistryFolder(const TempRegistryFolder&) = delete;
    TempRegistryFolder& operator=(const TempRegistryFolder&) = delete;
    ~TempRegistryFolder()
    {
        if (m_previous) {
            ::setenv("ZEL_REGISTRY_DIR", m_previous->c_str(), 1);
        } else {
            ::unsetenv("ZEL_REGISTRY_DIR");
        }
    }

    const std::string& Folder() const { return m_folder; }
    std::string MachineHive() const { return m_folder + "/machine.hive"; }
    std::string UserHive() const { return m_folder + "/user.hive"; }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    TempFolder m_temp;
    std::string m_folder;
    std::optional<std::string> m_previous;
};

} // namespace zel::test
