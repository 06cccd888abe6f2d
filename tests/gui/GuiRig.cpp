/*
 * Builds the program's window, document and simulated bench inside the test process, then drives
 * them with input. Construction follows a fixed order, since the document connects to the profiler
 * while it is being made and holds pointers to the main frame, the motion link and the clock.
 * Input takes two routes: QTest hands events directly to a widget, while xdotool sends them
 * through the X server, so their effect shows only after the event loop has run. Waiting here uses
 * real time, not the rig's fake clock.
 */
#include "tests/gui/GuiRig.h"

#include "platform/automation/ClassFactories.h"
#include "platform/automation/OleException.h"
#include "platform/qt/FormControls.h"
#include "resources/FormControlIds.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/e2e/Processes.h"
#include "ui/TextFormat.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QScreen>
#include <QTabBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zel::test {

// An unset or empty ZEL_GUI_ARTEFACTS falls back to ZEL_ARTEFACT_DIR. The folder is created on
// each call, parents included, and an existing one is left as it is.
std::string ArtefactDir()
{
    const char* dir = std::getenv("ZEL_GUI_ARTEFACTS");
    std::string path = dir != nullptr && *dir != '\0' ? dir : ZEL_ARTEFACT_DIR;
    std::filesystem::create_directories(path);
    return path;
}

// `doc` is declared before `frame`, so it is already a null pointer when the frame is built; the
// title callback tests for that and gives an empty path until the document exists.
GuiRig::GuiRig()
    : stage(clock), engine(stage), motion(std::make_unique<EnginePort>(engine, clock), clock),
      frame(
          "Lorvane", [this] { return doc ? doc->GetPathName() : std::string(); }, [] {}),
      frameWindow(frame, clock), mainFrame(frameWindow)
{
    // Must be registered before the document is made, because the document's constructor triggers
    // this factory. Each further connection replaces m_profiler, so a reference taken from
    // Profiler() earlier may no longer be the current one.
    m_registration =
        std::make_unique<ClassFactoryRegistration>("Tamrel-Orbelant", [this](const std::string&) {
            // Read at every connection attempt, so a test can switch the profiler off after the
            // rig is up.
            if (!profilerRunning) {
                throw COleException(MK_E_UNAVAILABLE, "the bench's profiler is not running");
            }
            m_profiler =
                std::make_shared<BenchProfiler>(optics, [this] { return stage.PositionMm(); });
            // The scan head reads the same fake clock that the runs' sleeps advance, which keeps
            // its time in step with the stage.
            m_profiler->WithHead(
                [this](ScanHead& h) { h.SetClock([this] { return clock.Seconds(); }); });
            return std::shared_ptr<IDispatch>(m_profiler);
        });
    if (!motion.OpenMotionCtrl("COM7")) {
        throw std::runtime_error("the bench controller did not open");
    }
    if (mainFrame.OnCreate() != 0) {
        throw std::runtime_error("the main frame was not created");
    }
    DocumentServices services;
    services.messages = &messages;
    services.status = &mainFrame;
    services.timer = &mainFrame;
    services.waitCursor = &mainFrame;
    services.busyPopups = &mainFrame;
    services.window = &mainFrame;
    services.cancelPump = &mainFrame;
    services.motion = &motion;
    services.clock = &clock;
    doc = std::make_unique<CZelDoc>(services);
    // Only the factory above sets m_profiler, so null here means that the document's constructor
    // made no connection.
    if (!m_profiler) {
        throw std::runtime_error("the bench profiler did not connect");
    }
    // The document gets the wavelength and distances of the simulated beam, so both work from the
    // same geometry.
    CParameters& p = doc->m_params;
    const OpticsSettings& o = optics.Settings();
    p.m_fWavelength = static_cast<float>(o.wavelengthNm);
    p.m_fFocalLength = static_cast<float>(o.focalLengthMm);
    p.m_fLaserLensDistance = static_cast<float>(o.laserLensDistanceMm);
    p.m_fLensScanHeadDistance = static_cast<float>(o.lensScanHeadDistanceMm);
    form = std::make_unique<GuiZelForm>(*doc, messages, frame, GuiFormSettings{});
    mainFrame.SetActiveDocument(doc.get());
    frame.Show(true);
    QWidget* window = Window();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window, 10000)) {
        throw std::runtime_error("the main window was not shown");
    }
    Settle();
}

// The order matters: by declaration order `doc` would outlive `mainFrame`, to which its services
// point. The main frame therefore lets go of the document first, then the form, which refers to
// the document, is destroyed, and the document last.
GuiRig::~GuiRig()
{
    mainFrame.OnDestroy();
    mainFrame.SetActiveDocument(nullptr);
    form.reset();
    doc.reset();
}

QWidget* GuiRig::Window()
{
    return frame.Window();
}

std::vector<std::string> GuiRig::MessageTexts() const
{
    std::vector<std::string> texts;
    for (const auto& e : messages.entries) {
        texts.push_back(e.text);
    }
    return texts;
}

void GuiRig::ClickAt(QWidget* widget, QPoint at)
{
    // The click goes to the child under the point, as the window system would send it.
    if (QWidget* child = widget->childAt(at); child != nullptr) {
        // Converted while `widget` still names the parent. For a child at (10, 5), the point (12,
        // 9) becomes (2, 4).
        at = child->mapFrom(widget, at);
        widget = child;
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

void GuiRig::Click(int id)
{
    QWidget* w = Control(id);
    // A tree widget takes its mouse input on the viewport, so the centre is computed there too.
    if (auto* list = qobject_cast<QTreeWidget*>(w); list != nullptr) {
        w = list->viewport();
    }
    ClickAt(w, w->rect().center());
}

void GuiRig::Type(int id, const std::string& text)
{
    QWidget* w = Control(id);
    QTest::keyClicks(w, QString::fromStdString(text));
}

void GuiRig::Key(int id, int qtKey)
{
    QTest::keyClick(Control(id), static_cast<Qt::Key>(qtKey));
}

void GuiRig::ClickTab(int tab)
{
    auto* area = static_cast<qtform::TabArea*>(Control(form::kTabs));
    QTabBar* bar = area->Bar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
    Settle();
}

namespace {

// A nonzero exit code throws with the tool's error text, so a test stops at the input that failed.
void RunXdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    const RunResult run = RunToEnd(args, 10000);
    if (run.code != 0) {
        throw std::runtime_error("xdotool failed: " + run.err);
    }
}

} // namespace

void GuiRig::PointerClick(QWidget* widget, QPoint at)
{
    // The X server counts device pixels; with a scale factor Qt's are larger.
    const QPointF screen = QPointF(widget->mapToGlobal(at)) * widget->devicePixelRatioF();
    // At a ratio of 1.5 the global point (101, 40) becomes (151.5, 60), and 152 60 is sent. Move
    // and click share one command, so they run in sequence.
    RunXdotool({"mousemove", std::to_string(qRound(screen.x())), std::to_string(qRound(screen.y())),
                "click", "1"});
}

void GuiRig::PointerClick(int id)
{
    QWidget* w = Control(id);
    if (auto* list = qobject_cast<QTreeWidget*>(w); list != nullptr) {
        w = list->viewport();
    }
    PointerClick(w, w->rect().center());
}

void GuiRig::PointerClickTab(int tab)
{
    QTabBar* bar = static_cast<qtform::TabArea*>(Control(form::kTabs))->Bar();
    PointerClick(bar, bar->tabRect(tab).center());
}

void GuiRig::KeyboardType(const std::string& text)
{
    // The "--" ends the options, so text with a leading minus, such as "-5", is typed and not
    // parsed.
    RunXdotool({"type", "--delay", "1", "--", text});
}

void GuiRig::KeyboardKeys(const std::vector<std::string>& keys)
{
    std::vector<std::string> args{"key", "--delay", "1"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunXdotool(args);
}

// `done` is tested before the deadline, so a condition that already holds gives true even with a
// timeout of 0. It runs again after each round of events.
bool GuiRig::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

void GuiRig::AddLocations(const std::vector<float>& positions)
{
    for (float p : positions) {
        auto* edit = Control(form::kNewLocation);
        QTest::mouseDClick(edit, Qt::LeftButton); // selects the text typed before
        // A double click may select just a word, so Ctrl+A selects the whole field and the typing
        // replaces it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // "%g" keeps six significant digits: 0.1f is typed as 0.1, but 1234.567 as 1234.57.
        Type(form::kNewLocation, FormatText("%g", static_cast<double>(p)));
        Click(form::kAddLocation);
    }
}

// Handling one event can post others, such as a repaint, hence several rounds. Their number is
// fixed; to wait for a particular state, use WaitUntil.
void GuiRig::Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qWait(20);
    }
}

QImage GuiRig::Screenshot(const std::string& name)
{
    Settle();
    // grab() renders the widget itself, so other windows lying over it do not appear in the image.
    QImage image = Window()->grab().toImage();
    image.save(QString::fromStdString(ArtefactDir() + "/" + name + ".png"));
    return image;
}

} // namespace zel::test
