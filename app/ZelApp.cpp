/*
 * Runs the application from start-up to exit and holds what a document needs to work. InitInstance
 * passes a chain of checks and set-up steps, each of which can end the start, and then acts on the
 * shell command. CreateDocument builds window, frame, document and form in that order, and
 * CloseMainFrame takes them down in reverse. Automation calls reach the same CreateDocument
 * through Document and ShowMainWindow, so a document can also appear long after start-up. The
 * configuration has to be loaded and m_bAutomated set before then, because both are handed to the
 * document as it is made.
 */
#include "app/ZelApp.h"

#include "instruments/camera/AravisCamera.h"

#include "platform/registry/RegistryKey.h"
#include "resources/StringTable.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zel {

namespace {

// Said when a client asks for the main window where there is no display to put it on (a start
// for automation without one), or when it cannot be made.
constexpr const char* kTextWindowCannotBeShown =
    "The main window cannot be shown: this server runs without a display. Start it where a "
    "display is (DISPLAY set) to show its window.";

// The value's text up to its first zero byte; false when it is missing or longer than the
// 1024-byte buffer of the check.
bool ReadDisplayName(const RegistryKey& key, std::string& name)
{
    RegistryValue value;
    if (!key.QueryValue("DisplayName", value)) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = value.RawBytes();
    // A value of exactly 1024 bytes is still accepted. On either failure `name` keeps what it
    // held, since it is cleared after this check.
    if (bytes.size() > 1024) {
        return false;
    }
    name.clear();
    for (const std::uint8_t b : bytes) {
        if (b == 0) {
            break;
        }
        name += static_cast<char>(b);
    }
    return true;
}

} // namespace

// Splits at each newline and maps the pieces to the fields by position, so an empty line counts as
// a field. "A\n\nB" gives windowTitle "A", an empty docName and fileNewName "B".
DocTemplateStrings DocTemplateStrings::Parse(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        fields.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Pads short text with empty strings and drops pieces past the seventh, so the fixed indexes
    // below stay in range.
    fields.resize(7);
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

// Members are built in the order of their declaration, not of this list: m_motion comes before
// m_platform, so it must take the `platform` parameter. m_dispatch is declared after m_automation
// because it is filled from its Members().
CZelApp::CZelApp(AppPlatform& platform, MessageSink* box, ProcessExit exit)
    : m_messages(box), m_config(m_messages, [this](int code) { RequestExit(code); }),
      m_motion(platform.CreateMotionPort(), platform.Clock()), m_platform(platform),
      m_exit(std::move(exit)), m_automation(*this, m_messages),
      m_dispatch(std::make_shared<DispatchTable>(m_automation.Members()))
{
    if (!m_exit) {
        m_exit = [](int code) { std::exit(code); };
    }
    // The document is looked up at each call because it comes and goes while the motion link
    // stays. During m_pDocument.reset() the pointer is already null when the document's destructor
    // runs, so a call from there does nothing.
    m_motion.SetProfilerDisconnect([this] {
        if (m_pDocument && m_pDocument->m_pProfiler) {
            m_pDocument->DisconnectProfiler();
        }
    });
}

CZelApp::~CZelApp()
{
    // Does nothing after ExitInstance. Otherwise it gives the frame its OnDestroy, which plain
    // member destruction would not.
    CloseMainFrame();
}

// Adds 2 for each v2 entry and 1 for each entry of the other application, so one of each gives 3.
// InitInstance refuses the start on 0 alone; an uninstall list that cannot be opened gives 99 and
// the start goes on.
std::int32_t CZelApp::CheckPrerequisite()
{
    RegistryKey uninstall;
    if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ, uninstall)) {
        return 99;
    }
    std::int32_t result = 0;
    std::vector<std::string> names;
    if (!uninstall.EnumKeys(names)) {
        uninstall.Close();
        return result;
    }
    for (const std::string& name : names) {
        RegistryKey entry;
        const std::string path = std::string(kUninstallKey) + "\\" + name;
        if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, path, KEY_READ, entry)) {
            uninstall.Close();
            // The scan ends at the first entry that cannot be opened, keeping what was found: 2
            // from an earlier v2 entry becomes 101.
            return result + 99;
        }
        std::string displayName;
        if (ReadDisplayName(entry, displayName)) {
            if (displayName == "Orbelant v2") {
                result += 2;
            }
            if (displayName == "Orbelant Beam Profiling and Analysis Software") {
                result += 1;
            }
        }
        entry.Close();
    }
    uninstall.Close();
    return result;
}

void CZelApp::RequestExit(int code)
{
    // Set before the call because a supplied exit function may return; LoadConfiguration and
    // InitInstance then read the flag to stop.
    m_bExitRequested = true;
    m_exit(code);
}

void CZelApp::LoadConfiguration()
{
    const int port = m_config.ReadConfiguration();
    // ReadConfiguration can ask for the exit through the callback given to m_config, in which case
    // the port number must not be used.
    if (m_bExitRequested) {
        return;
    }
    if (m_config.m_motionReadInterval) {
        m_motion.SetReadInterval(*m_config.m_motionReadInterval);
    }
    if (!m_motion.OpenMotionCtrl(PortName(port))) {
        // A run, Go, Home and Find Beam open the link again when it is closed.
        WriteStartupDetail("the stage's motion controller on " + PortName(port) +
                           " did not answer at start-up; connect it and switch it on, and the "
                           "next measurement, Go or Home opens it again");
    }
}

BOOL CZelApp::InitInstance(const std::vector<std::string>& args)
{
    // Comes first, so a refused start has not yet shown a splash, joined the automation system or
    // opened the port.
    if (CheckPrerequisite() == 0) {
        ShowMessage(kNotInstalledText, MB_ICONERROR);
        RequestExit(kStartRefusedExitCode);
        return FALSE;
    }

    m_cmdInfo = ParseCommandLine(args);
    if (SplashShouldShow(kSplash, m_cmdInfo, !m_cmdInfo.StartedForAutomation())) {
        m_platform.StartSplash(kSplash);
    }

    std::string error;
    if (!m_platform.InitializeAutomation(error)) {
        ShowMessage(kOleFailedText, MB_ICONERROR);
        WriteStartupDetail(error);
        return FALSE;
    }

    m_recentFiles.ReadList();
    m_template = DocTemplateStrings::Parse(LoadString(kStringDocumentTemplate).value_or(""));

    LoadConfiguration();
    if (m_bExitRequested) {
        return FALSE;
    }

    // Must be set before the shell command below, since CreateDocument copies it into the
    // document's services and the document does not connect the profiler at construction when it
    // is true.
    m_bAutomated = m_cmdInfo.StartedForAutomation();
    if (m_bAutomated &&
        !m_platform.RegisterClassObject(m_template.regFileTypeId, m_dispatch, error)) {
        ShowMessage("The automation server \"" + m_template.regFileTypeId +
                        "\" cannot be offered to its clients: " + error,
                    MB_ICONERROR);
        return FALSE;
    }

    // Without the right to write the machine hive the registration stays as it was.
    if (m_platform.UpdateRegistry(m_template.regFileTypeId)) {
        RegisterShellTypes();
    }

    // FileNothing leaves the application without a document or window; Document() or
    // ShowMainWindow(true) makes them later.
    switch (m_cmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        if (!CreateDocument()) {
            return FALSE;
        }
        m_pDocument->OnNewDocument();
        break;
    case CCommandLineInfo::FileOpen:
        if (!CreateDocument()) {
            return FALSE;
        }
        if (!m_pDocument->OnOpenDocument(m_cmdInfo.m_strFileName)) {
            // OnOpenDocument has already told the user why it failed, so the new document and
            // frame are just taken down again.
            CloseMainFrame();
            return FALSE;
        }
        AddToRecentFileList(m_cmdInfo.m_strFileName);
        m_pDocument->UpdateAllViews(nullptr, HINT_DOCUMENT_LOADED);
        break;
    case CCommandLineInfo::FileNothing:
        break;
    }

    if (m_pMainWnd) {
        // CreateDocument leaves the window hidden, so it first appears here, with the document
        // already filled. An automated start keeps it hidden until a client asks.
        m_pFrameWindow->Show(!m_bAutomated);
    }
    return TRUE;
}

// Links the extension to the ProgID and the ProgID to its readable name, through each key's
// default value: ".zel" leads to "Zel.Document", which leads to "Zel Document". A key that cannot
// be created is skipped without a message.
void CZelApp::RegisterShellTypes()
{
    RegistryKey key;
    if (RegistryKey::Create(HKEY_CLASSES_ROOT, m_template.regFileTypeId, KEY_WRITE, key)) {
        key.SetString("", m_template.regFileTypeName);
    }
    RegistryKey extension;
    if (RegistryKey::Create(HKEY_CLASSES_ROOT, m_template.filterExt, KEY_WRITE, extension)) {
        extension.SetString("", m_template.regFileTypeId);
    }
}

bool CZelApp::CreateDocument()
{
    std::unique_ptr<FrameWindow> window = m_platform.CreateFrameWindow();
    if (!window) {
        return false;
    }
    // Window and frame stay in locals until OnCreate succeeds, so a failure leaves the members as
    // they were. Moving the pointer afterwards does not move the window, and the frame's reference
    // to it stays valid.
    auto frame = std::make_unique<CMainFrame>(*window);
    if (frame->OnCreate() != 0) {
        return false;
    }
    m_pFrameWindow = std::move(window);
    m_pMainWnd = std::move(frame);
    m_pFrameWindow->Show(false);

    // The services are plain pointers into objects this application owns, so each of those must
    // outlive the document.
    DocumentServices services;
    services.messages = &m_messages;
    services.status = m_pMainWnd.get();
    services.timer = m_pMainWnd.get();
    services.waitCursor = m_pMainWnd.get();
    services.busyPopups = m_pMainWnd.get();
    services.window = m_pMainWnd.get();
    services.cancelPump = m_pMainWnd.get();
    services.motion = &m_motion;
    services.clock = &m_platform.Clock();
    services.scanHeadSN = m_config.m_dwScanHeadSN;
    services.sweepMachine = m_config.m_sweepMachine;
    services.keptProfileRevolutions = m_config.m_wKeptProfileRevolutions;
    // Without a configured camera services.camera stays unset and the document works with the
    // profiler. A camera or results keeper left from an earlier document is replaced here, after
    // that document has gone.
    if (m_config.m_head.camera) {
        m_camera = std::make_unique<CameraHead>(m_config.m_head.cameraId,
                                                m_config.m_head.pixelSizeUm, OpenAravisCamera,
                                                DiscoverAravisCameras, m_config.m_head.bits);
        services.camera = m_camera.get();
        services.cameraIsoFrames = m_config.m_head.isoFrames;
    }
    services.automated = m_bAutomated;
    m_results = std::make_unique<ResultsKeeper>(MachineStoreSettings());
    services.results = m_results.get();
    m_pDocument = std::make_unique<CZelDoc>(services);
    m_pView = m_platform.CreateForm(*m_pDocument, m_messages);
    m_pMainWnd->SetActiveDocument(m_pDocument.get());
    return true;
}

void CZelApp::CloseMainFrame()
{
    if (!m_pMainWnd) {
        return;
    }
    // The order matters. The frame gets OnDestroy while its document still exists and then lets go
    // of it; the form goes before the document it was made for. The document goes before the
    // frame, which serves as its status line, timer and window, and the frame before the window it
    // refers to.
    m_pMainWnd->OnDestroy();
    m_pMainWnd->SetActiveDocument(nullptr);
    m_pView.reset();
    m_pDocument.reset();
    m_pMainWnd.reset();
    m_pFrameWindow.reset();
}

int CZelApp::ExitInstance()
{
    // Must come before the port is closed: the document's destructor may still send the stage back
    // to position 0 over the motion link.
    CloseMainFrame();
    m_recentFiles.WriteList();
    m_motion.CloseMotionCtrl();
    return 0;
}

CZelDoc& CZelApp::Document()
{
    // Also makes a fresh document when the main window was closed earlier. Failure has to throw
    // because a reference cannot stand for "none".
    if (!m_pDocument && !CreateDocument()) {
        throw std::runtime_error("The document cannot be created: no main window");
    }
    return *m_pDocument;
}

bool CZelApp::IsMainWindowVisible()
{
    return m_pFrameWindow && m_pFrameWindow->IsVisible();
}

void CZelApp::ShowMainWindow(bool show)
{
    // An automated start makes its document, and with it the hidden main window, on first use.
    if (show && !m_pFrameWindow && !CreateDocument()) {
        ShowMessage(kTextWindowCannotBeShown, MB_ICONERROR);
        return;
    }
    // Reached without a window when hiding was asked for; nothing is created just to be hidden.
    if (!m_pFrameWindow) {
        return;
    }
    m_pFrameWindow->Show(show);
    // Show returns no result that is checked here, so the window itself is asked whether it became
    // visible.
    if (show && !m_pFrameWindow->IsVisible()) {
        ShowMessage(kTextWindowCannotBeShown, MB_ICONERROR);
    }
}

void CZelApp::AddToRecentFileList(const std::string& path)
{
    m_recentFiles.Add(path);
}

} // namespace zel
