#pragma once
// The application object: start-up (the profiler application's installation check, the splash,
// the automation system, the per-user settings, the configuration and the motion controller's
// port, the command line, the automation server's registration, the document and the main
// frame) and shutdown (the document's end, the port closed). It owns the motion link, the
// message service and the configuration, and serves the automation members' requests for the
// document. What it needs from the platform comes through AppPlatform.
#include "app/AppConfiguration.h"
#include "app/AppMessages.h"
#include "app/CommandLine.h"
#include "app/DocumentAutomation.h"
#include "app/MainFrame.h"
#include "app/RecentFileList.h"
#include "app/Splash.h"
#include "app/ZelDoc.h"
#include "instruments/motion/MotionCtrl.h"
#include "platform/automation/DispatchTable.h"
#include "platform/registry/RegistryHive.h"
#include "platform/serial/BytePort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kNotInstalledText =
    "A required application is not installed.\n\nProgram will abort.\n\nPlease install and run "
    "the latest version of Orbelant or Orbelant v2 software to continue.  If the issue persists "
    "please reference the user guide to contact Vantorel Support.";
inline constexpr const char* kOleFailedText = "OLE initialization failed!";

// The form that carries out the document's update hints (the form view, over a window or over
// windowless stand-ins). The application keeps it for the document's lifetime.
class FormHost {
public:
    virtual ~FormHost() = default;
};

// What start-up needs from the platform.
class AppPlatform {
public:
    virtual ~AppPlatform() = default;
    // Joins the automation system (the session bus). False with the reason.
    virtual bool InitializeAutomation(std::string& error) = 0;
    // Makes `object` reachable by clients under `progId`. False with the reason (the bus went
    // away, another instance serves it already).
    virtual bool RegisterClassObject(const std::string& progId, std::shared_ptr<IDispatch> object,
                                     std::string& error) = 0;
    // Writes how clients find and start this server.
    virtual RegistryResult UpdateRegistry(const std::string& progId) = 0;
    // The platform's part of a new main window; null when none can be made.
    virtual std::unique_ptr<FrameWindow> CreateFrameWindow() = 0;
    // The form view of `doc`, attached to it; `messages` is the application's ShowMessage.
    virtual std::unique_ptr<FormHost> CreateForm(CZelDoc& doc, MessageSink& messages) = 0;
    virtual void StartSplash(const SplashSettings& settings) = 0;
    // The port the motion link owns.
    virtual std::unique_ptr<BytePort> CreateMotionPort() = 0;
    virtual TickClock& Clock() = 0;
    // Writes the PDF measurement report of `doc`'s record. False with the reason; a platform
    // without a writer writes none.
    virtual bool WriteReport(const CZelDoc& doc, const std::string& path, std::string& error)
    {
        (void)doc;
        (void)path;
        error = "This program writes no measurement reports.";
        return false;
    }
};

// The fields of the document template (string 128), newline-separated.
struct DocTemplateStrings {
    std::string windowTitle;     // "Lorvane"
    std::string docName;         // "" (the untitled name applies)
    std::string fileNewName;     // "Zel"
    std::string filterName;      // "Zel Files (*.zel)"
    std::string filterExt;       // ".zel"
    std::string regFileTypeId;   // "Zel.Document", the ProgID
    std::string regFileTypeName; // "Zel Document"

    static DocTemplateStrings Parse(const std::string& text);
};

class CZelApp final : public AutomationHost {
public:
    // `box` shows the messages outside automation calls (null: standard error) and must outlive
    // the application, as must `platform`. `exit` ends the process (default std::exit).
    CZelApp(AppPlatform& platform, MessageSink* box = nullptr, ProcessExit exit = {});
    ~CZelApp() override;
    CZelApp(const CZelApp&) = delete;
    CZelApp& operator=(const CZelApp&) = delete;

    // `args` are the words after the program name. FALSE: the program ends (after its message).
    BOOL InitInstance(const std::vector<std::string>& args);
    // Closes the main frame (and with it the document) if still open, writes the recent-file
    // list and closes the motion controller's port. Returns the exit code 0.
    int ExitInstance();
    // 0 when the uninstall list could be read completely and lists neither profiler
    // application; otherwise non-zero (99 when the list cannot be read at all).
    std::int32_t CheckPrerequisite();
    // Reads the configuration (ending the process when it is missing) and opens the motion
    // controller on "COM<n>"; a controller that does not answer leaves the link closed.
    void LoadConfiguration();
    // Closing the main window: the document ends (stage home, profiler released), the timer
    // stops.
    void CloseMainFrame();

    void ShowMessage(const std::string& text, unsigned type) { m_messages.ShowMessage(text, type); }
    void SetQuiet(bool quiet) { m_messages.SetQuiet(quiet); }

    // AutomationHost: the document is made on the first request when there is none.
    CZelDoc& Document() override;
    bool IsMainWindowVisible() override;
    void ShowMainWindow(bool show) override;
    void AddToRecentFileList(const std::string& path) override;
    bool WriteReport(CZelDoc& doc, const std::string& path, std::string& error) override
    {
        return m_platform.WriteReport(doc, path, error);
    }

    // The automation object of the document (its member table).
    std::shared_ptr<DispatchTable> DispatchObject() const { return m_dispatch; }
    CZelDoc* ActiveDocument() const { return m_pDocument.get(); }
    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }

    AppMessages m_messages;
    AppConfiguration m_config;
    CMotionCtrl m_motion;
    bool m_bAutomated = false;
    CCommandLineInfo m_cmdInfo;
    RecentFileList m_recentFiles;
    DocTemplateStrings m_template;

    static constexpr SplashSettings kSplash{134, 1000, 180000, 0};

private:
    // Frame, document and form; false (nothing made) when the frame cannot be created.
    bool CreateDocument();
    void RequestExit(int code);
    void RegisterShellTypes();

    AppPlatform& m_platform;
    ProcessExit m_exit;
    // Set when an end of the process was asked for (a test's exit function returns).
    bool m_bExitRequested = false;
    std::unique_ptr<FrameWindow> m_pFrameWindow;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    // The configured camera; it outlives the document that measures with it.
    std::unique_ptr<CameraHead> m_camera;
    std::unique_ptr<ResultsKeeper> m_results;
    std::unique_ptr<CZelDoc> m_pDocument;
    std::unique_ptr<FormHost> m_pView;
    DocumentAutomation m_automation;
    std::shared_ptr<DispatchTable> m_dispatch;
};

} // namespace zel
