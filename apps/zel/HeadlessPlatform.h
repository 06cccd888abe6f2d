#pragma once
// The program's platform without a display: the session bus as the automation system, the
// document published there under "Zel.Document", the ProgID's registration with this
// executable as the start command, a main window that is only a status line and a 10 ms timer
// on the Qt event loop, a serial port for the motion link and the steady clock. No Qt types in
// this header.
#include "app/MainFrame.h"
#include "app/ZelApp.h"
#include "apps/zel/DocumentBusServer.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

class HeadlessPlatform final : public AppPlatform {
public:
    // `executable` is started by clients with "-Automation -ExitWithClients".
    explicit HeadlessPlatform(std::string executable);
    ~HeadlessPlatform() override;

    bool InitializeAutomation(std::string& error) override;
    bool RegisterClassObject(const std::string& progId, std::shared_ptr<IDispatch> object,
                             std::string& error) override;
    RegistryResult UpdateRegistry(const std::string& progId) override;
    std::unique_ptr<FrameWindow> CreateFrameWindow() override;
    // The form view over windowless stand-ins.
    std::unique_ptr<FormHost> CreateForm(CZelDoc& doc, MessageSink& messages) override;
    void StartSplash(const SplashSettings& settings) override;
    std::unique_ptr<BytePort> CreateMotionPort() override;
    TickClock& Clock() override;
    // Without a display there are no fonts to draw with: the report is written by zeltool
    // (beside this program, or in the build tree beside its folder) from the record saved to a
    // temporary file.
    bool WriteReport(const CZelDoc& doc, const std::string& path, std::string& error) override;

    DocumentBusServer& Server() { return m_server; }
    // The start command written to the registration: the executable quoted, then -Automation.
    std::string StartCommand() const;

private:
    std::string m_executable;
    DocumentBusServer m_server;
};

} // namespace zel
