/*
 * Supplies the tests with a port dialog that needs no window, no real serial port and no
 * administrator rights. A test first writes the port map and the configuration, then opens the
 * dialog, which reads them from the temporary hive; after that it acts on the control model and
 * looks at the stored values, the messages and the recorded commands. The dialog is given pointers
 * to the message sink and the launcher, so all of them live together in one rig.
 */
#pragma once
// Dialog 102 on its control model against a hive folder of the test's own: a serial device map
// whose devices are files in a scratch folder, the configuration values, the dialog with an
// elevation answer and a launcher that records what it is asked to start.
#include "platform/forms/ControlModel.h"
#include "platform/registry/RegistryKey.h"
#include "portconfig/OBConfigDlg.h"
#include "resources/PortConfigTemplate.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::test {

// Holds back the completion callback instead of calling it, so a test can decide when the started
// program ends and with which code. The command and the callback are recorded even when the start
// is reported as failed.
class RecordingLauncher final : public ElevationLauncher {
public:
    bool Start(const std::vector<std::string>& argv,
               std::function<void(int, const std::string&)> whenFinished) override
    {
        commands.push_back(argv);
        finished = std::move(whenFinished);
        return startable;
    }
    bool startable = true;
    std::vector<std::vector<std::string>> commands;
    std::function<void(int, const std::string&)> finished;
};

class PortDialogRig {
public:
    PortDialogRig() : devices(registry.Folder() + "/devices")
    {
        std::filesystem::create_directory(devices);
    }

    // Enters the ports in this order, each for a device file of its own.
    void WriteSerialMap(const std::vector<std::string>& ports)
    {
        RegistryKey map;
        // A failed ASSERT leaves only this helper, not the test that called it, which then carries
        // on with an incomplete map.
        ASSERT_TRUE(
            RegistryKey::Create(HKEY_LOCAL_MACHINE, kSerialPortMapKey, KEY_ALL_ACCESS, map));
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const std::string device = devices + "/port" + std::to_string(i);
            // The temporary stream creates an empty file and closes it at once.
            std::ofstream{device};
            ASSERT_TRUE(map.SetString(device, ports[i]));
        }
    }

    // The key is created even when both values are absent. That state differs from never calling
    // this: with the key the dialog selects None, without it nothing.
    void WriteConfiguration(std::optional<std::uint32_t> port, std::optional<std::uint32_t> serial)
    {
        RegistryKey key;
        ASSERT_TRUE(
            RegistryKey::Create(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_ALL_ACCESS, key));
        if (port) {
            ASSERT_TRUE(key.SetDword(kPortCommunicationValue, *port));
        }
        if (serial) {
            ASSERT_TRUE(key.SetDword(kScanHeadSNValue, *serial));
        }
    }

    // The stored values, or nothing for a missing one.
    static std::optional<std::uint32_t> Stored(const char* value)
    {
        RegistryKey key;
        // A missing key and a missing value look the same to the caller.
        if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key)) {
            return std::nullopt;
        }
        return key.QueryDword(value);
    }

    // Call this after the hive is filled, because initialization loads the list and the values.
    // The rig owns the dialog, and opening again destroys the earlier one, so references to it end
    // there.
    COBConfigDlg& Open(bool elevated, std::map<std::string, std::string> environment = {})
    {
        PortConfigServices services;
        services.messages = &messages;
        services.elevation = [elevated]() -> std::optional<bool> { return elevated; };
        services.launcher = &launcher;
        services.deviceFolders = {devices, devices};
        services.runningProgram = "/opt/zel/build/obconfig";
        services.installedProgram = "/usr/local/bin/obconfig";
        services.environment =
            [environment](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            return it != environment.end() ? std::optional<std::string>(it->second) : std::nullopt;
        };
        services.fileExists = [](const std::string&) { return false; };
        dialog = std::make_unique<COBConfigDlg>(model, std::move(services));
        dialog->OnInitDialog();
        return *dialog;
    }

    const std::vector<std::string>& Ports() const { return model.Get(kPortList).items; }
    int Selection() const { return model.GetCurSel(kPortList); }

    // The order matters: the devices path is built from the registry folder, and the dialog comes
    // last so that it is destroyed before the model, sink and launcher it was given.
    TempRegistryFolder registry;
    std::string devices;
    ControlModel model{PortConfigTemplate()};
    RecordingMessageSink messages;
    RecordingLauncher launcher;
    std::unique_ptr<COBConfigDlg> dialog;
};

} // namespace zel::test
