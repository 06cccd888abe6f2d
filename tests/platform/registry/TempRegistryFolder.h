#pragma once
// Points ZEL_REGISTRY_DIR at a fresh temporary folder for the life of the object, so a test owns
// both hives; restores the previous setting and removes the folder afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zel::test {

class TempRegistryFolder {
public:
    TempRegistryFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zel-registry-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_folder = pattern;
        }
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
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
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
    std::string m_folder;
    std::optional<std::string> m_previous;
};

} // namespace zel::test
