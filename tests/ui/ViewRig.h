#pragma once
// The form view in process for tests: a document on a fake clock, optionally with the virtual
// bench behind it (the controller emulator behind the motion link's byte port, the bench
// profiler under the profiler's ProgID), a recording canvas, and window, file-dialog and
// printing doubles that record what the view asked and answer as the test says.
#include "app/ZelDoc.h"
#include "platform/canvas/RecordingCanvas.h"
#include "sim/controller/BenchClock.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"
#include "sim/optics/BeamOptics.h"
#include "tests/fakes/InProcessController.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/fakes/RecordingStatusLine.h"
#include "ui/ZelView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel {
class BenchProfiler;
class ClassFactoryRegistration;
} // namespace zel

namespace zel::test {

using ViewClock = SharedFakeClock;

// The main window's side for the document: a timer that arms, no cursor, no popups, sleeps on
// the fake clock, and a cancel pump that runs `onPump` (a test clicks Cancel Measurement there).
class DocumentWindowDouble final : public AcquisitionTimer,
                                   public WaitCursor,
                                   public BusyPopupFactory,
                                   public ProfilerWindow,
                                   public CancelPump {
public:
    explicit DocumentWindowDouble(ViewClock& clock) : m_clock(clock) {}
    unsigned Arm() override { return 1; }
    void DiscardQueuedTicks() override {}
    void Begin() override {}
    void End() override {}
    std::unique_ptr<BusyPopup> Create() override { return nullptr; }
    void FocusMainWindow() override {}
    void Sleep(unsigned milliseconds) override { m_clock.Advance(milliseconds); }
    void FatalExit(const std::string& text) override { fatal.push_back(text); }
    void PumpCancel() override
    {
        ++pumps;
        if (onPump) {
            onPump();
        }
    }

    std::function<void()> onPump;
    int pumps = 0;
    std::vector<std::string> fatal;

private:
    ViewClock& m_clock;
};

// Records every request of the view in `log`, in order.
class FormWindowDouble final : public FormWindow {
public:
    void FitFrameToForm() override { log.push_back("fit"); }
    void RepaintForm() override { log.push_back("repaint form"); }
    void EnableForm(bool enabled) override { log.push_back(enabled ? "enable" : "disable"); }
    void BringMainWindowToTop() override { log.push_back("top"); }
    void RepaintMainWindow() override { log.push_back("repaint main"); }
    void PostCloseRequest() override { log.push_back("close"); }
    void OpenHelp(unsigned context) override { log.push_back("help " + std::to_string(context)); }
    void BeginWaitCursor() override { log.push_back("wait"); }
    void EndWaitCursor() override { log.push_back("end wait"); }
    std::string ApplicationName() const override { return "Zel"; }
    std::vector<std::string> log;
};

class FileDialogsDouble final : public FileDialogs {
public:
    std::optional<FileDialogAnswer> Show(const FileDialogRequest& request) override
    {
        requests.push_back(request);
        return answer;
    }
    std::optional<FileDialogAnswer> answer; // empty: the user cancels
    std::vector<FileDialogRequest> requests;
};

// The print dialog and the printing library. PrintWindowEx answers codes[i] for its i-th call
// (0 past the end); `log` records the calls with the log of the form window interleaved.
class PrintingDouble final : public PrintServices {
public:
    explicit PrintingDouble(FormWindowDouble& window) : m_window(window) {}
    std::unique_ptr<PrintDialog> CreatePrintDialog() override;
    std::uint16_t PrintWindowEx(PrintDialog& dialog, FormWindow& view, int a, int b, int c, int d,
                                const std::string& applicationName) override;
    void DIBError(std::uint16_t code) override
    {
        m_window.log.push_back("DIBError " + std::to_string(code));
    }

    bool confirm = true;
    unsigned long extendedError = 0;
    int copies = 1;
    std::vector<std::uint16_t> codes;
    int prints = 0;
    // Runs inside DoModal, while the dialog is open.
    std::function<void()> whileOpen;

private:
    FormWindowDouble& m_window;
};

struct ViewRigSettings {
    // The bench behind the document, with the profiler connected.
    bool bench = false;
    OpticsSettings optics;
    // Run OnInitialUpdate at the end of the construction.
    bool initialUpdate = true;
    // Where completed measurements are kept; null keeps none.
    ResultsKeeper* results = nullptr;
};

class ViewRig {
public:
    explicit ViewRig(const ViewRigSettings& settings = {});
    ~ViewRig();

    ControlModel& Model() { return view->Model(); }
    BenchProfiler& Profiler();
    std::vector<std::string> MessageTexts() const;
    // Types each position into the location field and presses Add.
    void AddLocations(const std::vector<float>& positions);

    ViewClock clock;
    RecordingMessageSink messages;
    RecordingStatusLine status;
    DocumentWindowDouble documentWindow{clock};
    BeamOptics optics;
    Stage stage;
    ControllerEngine engine;
    CMotionCtrl motion;
    std::unique_ptr<CZelDoc> doc;
    RecordingCanvas canvas;
    FormWindowDouble window;
    FileDialogsDouble files;
    PrintingDouble printing{window};
    std::unique_ptr<CZelView> view;

private:
    std::shared_ptr<BenchProfiler> m_profiler;
    std::unique_ptr<ClassFactoryRegistration> m_registration;
};

// The pixel sizes the rig gives the canvas's areas.
inline constexpr Size kDisplayAreaSize{350, 234};
inline constexpr Size kTargetAreaSize{414, 380};

} // namespace zel::test
