#pragma once
// The program's window in process for tests: the main frame and the form on screen (the test's X
// server), a document on a fake clock with the virtual bench behind it (the controller emulator
// behind the motion link, the bench profiler under the profiler's ProgID), messages recorded.
// Sleeps of the runs advance the fake clock; everything else is the real window.
#include "app/MainFrame.h"
#include "app/ZelDoc.h"
#include "apps/zel/GuiForm.h"
#include "apps/zel/GuiFrameWindow.h"
#include "platform/qt/FormWidget.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"
#include "sim/optics/BeamOptics.h"
#include "tests/fakes/InProcessController.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
class BenchProfiler;
class ClassFactoryRegistration;
} // namespace zel

namespace zel::test {

// The frame window with the runs' sleeps on the fake clock.
class FakeSleepFrame final : public FrameWindow {
public:
    FakeSleepFrame(GuiFrameWindow& frame, SharedFakeClock& clock) : m_frame(frame), m_clock(clock)
    {
    }
    bool CreateStatusBar() override { return m_frame.CreateStatusBar(); }
    void SetPaneText(const std::string& text) override { m_frame.SetPaneText(text); }
    bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) override
    {
        return m_frame.SetTimer(id, periodMs, std::move(onTick));
    }
    void KillTimer(unsigned id) override { m_frame.KillTimer(id); }
    void DiscardQueuedTicks() override {}
    void Show(bool show) override { m_frame.Show(show); }
    bool IsVisible() const override { return m_frame.IsVisible(); }
    void BeginWaitCursor() override { m_frame.BeginWaitCursor(); }
    void EndWaitCursor() override { m_frame.EndWaitCursor(); }
    std::unique_ptr<BusyPopup> CreateBusyPopup() override { return m_frame.CreateBusyPopup(); }
    void Focus() override { m_frame.Focus(); }
    void Sleep(unsigned milliseconds) override { m_clock.Advance(milliseconds); }
    void PumpOneFor(int controlId) override
    {
        ++pumps;
        m_frame.PumpOneFor(controlId);
    }
    int pumps = 0;

private:
    GuiFrameWindow& m_frame;
    SharedFakeClock& m_clock;
};

class GuiRig {
public:
    GuiRig();
    ~GuiRig();

    ControlModel& Model() { return form->View().Model(); }
    FormWidget& Form() { return form->Widget(); }
    QWidget* Control(int id) { return Form().ControlWidget(id); }
    QWidget* Window();
    // The bench's profiler behind the document (its fault switches); the last one made.
    BenchProfiler& Profiler() { return *m_profiler; }
    // False: the profiler's application is not there, and no connection can be made.
    bool profilerRunning = true;
    std::vector<std::string> MessageTexts() const;

    // Real input: a left click in the middle of control `id` (or at `at` inside it), typing
    // into it, a key.
    void Click(int id);
    void ClickAt(QWidget* widget, QPoint at);
    void Type(int id, const std::string& text);
    void Key(int id, int qtKey);
    // A click on tab `tab` of the tab control.
    void ClickTab(int tab);

    // Input through the X server, as a mouse and a keyboard give it: the pointer moved to a
    // point of the screen and the left button clicked there (XTEST, by xdotool), whatever
    // widget lies on top at that point; text typed and keys pressed (X key names, "Down") go
    // to the window that has the input focus. Each returns once the X server has the events;
    // WaitUntil then lets the window handle them.
    void PointerClick(QWidget* widget, QPoint at);
    void PointerClick(int id);
    void PointerClickTab(int tab);
    void KeyboardType(const std::string& text);
    void KeyboardKeys(const std::vector<std::string>& keys);
    // Runs the event loop until `done` holds (true) or `timeoutMs` have passed (false).
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000);
    // Types each position into the location field and clicks Add.
    void AddLocations(const std::vector<float>& positions);
    // Lets the event loop run until what is pending has been handled and painted.
    void Settle();
    // The window as it is on screen, saved as `name`.png into the test's artefact folder.
    QImage Screenshot(const std::string& name);

    SharedFakeClock clock;
    RecordingMessageSink messages;
    BeamOptics optics{OpticsSettings{}};
    Stage stage;
    ControllerEngine engine;
    CMotionCtrl motion;
    std::unique_ptr<CZelDoc> doc; // made after the frame, whose title asks for it
    GuiFrameWindow frame;
    FakeSleepFrame frameWindow;
    CMainFrame mainFrame;
    std::unique_ptr<GuiZelForm> form;

private:
    std::shared_ptr<BenchProfiler> m_profiler;
    std::unique_ptr<ClassFactoryRegistration> m_registration;
};

// The folder the screenshots go to.
std::string ArtefactDir();

} // namespace zel::test
