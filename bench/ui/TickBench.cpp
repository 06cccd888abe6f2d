// CPU of one live acquisition tick of the Alignment tab, end to end in process: the document's
// AcquisitionTick (aperture limits, both 1,000-sample profiles, widths and centroids read through
// the profiler side and the client, then HINT_NEW_PROFILES) and the form view's answer to the
// hint (both profiles, the alignment target and the beam information redrawn). The form draws
// on a recording canvas, or on one that keeps nothing so the recorder's own cost is left out;
// a third case has no view at all and gives the read alone.
//
// The profiler is either a lean object that answers at once with fixed values, so the figure is
// the program's own, or the bench's simulated profiler connected as the program connects it
// (its scan head samples and analyses a revolution on every read, which then dominates).
#include "app/ZelDoc.h"
#include "instruments/profiler/ProfilerAutomation.h"
#include "platform/automation/ClassFactories.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "platform/canvas/RecordingCanvas.h"
#include "platform/qt/QtCanvas.h"
#include "resources/FormControlIds.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "ui/WindowlessForm.h"
#include "ui/ZelView.h"

#include "bench/common/LeanProfiler.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zel {
namespace {

constexpr int kSamples = kLeanProfileSamples;

// The pixel sizes of the owner-drawn areas, as the form shows them at the usual font.
template <typename SizedCanvas> void SizeAreas(SizedCanvas& canvas)
{
    using namespace form;
    for (int id : {kDisplayX, kDisplayY}) {
        canvas.SetAreaSize(id, Size{350, 234});
    }
    for (int id : {kScaleBelowX, kScaleBelowY}) {
        canvas.SetAreaSize(id, Size{350, 28});
    }
    for (int id : {kScaleRightOfX, kScaleRightOfY}) {
        canvas.SetAreaSize(id, Size{46, 234});
    }
    canvas.SetAreaSize(kTarget, Size{414, 380});
    canvas.SetAreaSize(kTargetVerticalScale, Size{48, 380});
    canvas.SetAreaSize(kTargetHorizontalScale, Size{414, 48});
}

enum class Profiler { lean, bench };
enum class Redraw { none, blankCanvas, recordingCanvas, qtCanvas, qtCanvasOnWidgets };

// The areas as widgets of one shown window, each tick's pictures painted on them.
struct AreaWidgets {
    explicit AreaWidgets(QtCanvas& canvas)
    {
        int y = 0;
        for (int id : {form::kDisplayX, form::kDisplayY, form::kScaleBelowX, form::kScaleBelowY,
                       form::kScaleRightOfX, form::kScaleRightOfY, form::kTarget,
                       form::kTargetVerticalScale, form::kTargetHorizontalScale}) {
            const Size size = canvas.AreaSize(id);
            auto* area = new QWidget(&window);
            area->setGeometry(0, y, size.cx, size.cy);
            y += size.cy;
            canvas.AttachArea(id, area);
        }
        window.resize(420, y);
        window.show();
        canvas.SetRepaintInterval(0); // every tick reaches the screen: the worst case
    }
    QWidget window;
};

// A document on the Alignment tab with its profiler and, unless `redraw` is none, the form view
// started up on it.
struct TickRig {
    TickRig(Profiler kind, Redraw redraw)
        : optics(OpticsSettings{}), windowless(messages), m_redraw(redraw)
    {
        CProfilerAutomation::ResetDispIdCachesForTesting(); // each object numbers its members
        std::unique_ptr<ClassFactoryRegistration> registration;
        if (kind == Profiler::bench) {
            registration = std::make_unique<ClassFactoryRegistration>(
                kProfilerProgId, [this](const std::string&) {
                    const BenchProfilerOptions options;
                    return std::shared_ptr<IDispatch>(std::make_shared<BenchProfiler>(
                        optics, [] { return 100.0; }, options));
                });
        }
        DocumentServices services;
        services.messages = &messages;
        services.connectProfiler = kind == Profiler::bench;
        doc = std::make_unique<CZelDoc>(services);
        doc->m_params.m_wMode = 1;
        doc->SetMode(1);

        SizeAreas(blank);
        SizeAreas(recording);
        if (redraw == Redraw::qtCanvas || redraw == Redraw::qtCanvasOnWidgets) {
            painter = std::make_unique<QtCanvas>();
            SizeAreas(*painter);
            if (redraw == Redraw::qtCanvasOnWidgets) {
                widgets = std::make_unique<AreaWidgets>(*painter);
            }
        }
        if (redraw != Redraw::none) {
            Canvas& canvas = redraw == Redraw::recordingCanvas ? static_cast<Canvas&>(recording)
                             : painter                         ? static_cast<Canvas&>(*painter)
                                                               : blank;
            view = std::make_unique<CZelView>(
                *doc, FormServices{messages, canvas, windowless, windowless, windowless});
            view->OnInitialUpdate();
        }
        if (kind == Profiler::lean) {
            doc->m_pProfiler = std::make_unique<CProfilerAutomation>(MakeLeanProfiler());
            doc->Connection().SizeProfileBuffers();
        }
    }
    ~TickRig()
    {
        view.reset();
        doc.reset();
        widgets.reset();
        painter.reset();
    }

    // One tick of the main window's timer; false when the read failed or the user was told
    // anything.
    bool Tick()
    {
        const bool ok = doc->AcquisitionTick() && messages.entries.empty();
        if (m_redraw == Redraw::recordingCanvas) {
            recording.Clear(); // the recorder would otherwise grow without bound
        }
        if (m_redraw == Redraw::qtCanvasOnWidgets) {
            QCoreApplication::processEvents(); // the widgets paint the new pictures
        }
        return ok;
    }

    test::RecordingMessageSink messages;
    BeamOptics optics;
    std::unique_ptr<CZelDoc> doc;
    BlankCanvas blank;
    RecordingCanvas recording;
    std::unique_ptr<QtCanvas> painter;
    std::unique_ptr<AreaWidgets> widgets;
    WindowlessForm windowless;
    std::unique_ptr<CZelView> view;

private:
    Redraw m_redraw;
};

void RunTicks(benchmark::State& state, Profiler kind, Redraw redraw)
{
    TickRig rig(kind, redraw);
    if (!rig.messages.entries.empty() || !rig.doc->m_pProfiler) {
        state.SkipWithError(rig.messages.entries.empty()
                                ? "no profiler"
                                : ("set-up said: " + rig.messages.entries.front().text).c_str());
        return;
    }
    if (!rig.Tick()) {
        state.SkipWithError("first tick failed");
        return;
    }
    std::size_t drawCalls = 0;
    if (redraw == Redraw::recordingCanvas) {
        rig.doc->AcquisitionTick();
        drawCalls = rig.recording.AllCalls().size();
        rig.recording.Clear();
    }
    for (auto _ : state) {
        if (!rig.Tick()) {
            state.SkipWithError("tick failed");
            break;
        }
    }
    benchmark::DoNotOptimize(rig.doc->m_fCurrentWidth[1]);
    state.counters["samples"] =
        static_cast<double>(rig.doc->m_nProfileSamples[0] + rig.doc->m_nProfileSamples[1]);
    if (redraw == Redraw::recordingCanvas) {
        state.counters["draw_calls"] = static_cast<double>(drawCalls);
    }
}

void TickLeanReadOnly(benchmark::State& state)
{
    RunTicks(state, Profiler::lean, Redraw::none);
}
void TickLeanBlankCanvas(benchmark::State& state)
{
    RunTicks(state, Profiler::lean, Redraw::blankCanvas);
}
void TickLeanRecordingCanvas(benchmark::State& state)
{
    RunTicks(state, Profiler::lean, Redraw::recordingCanvas);
}
void TickLeanQtCanvas(benchmark::State& state)
{
    RunTicks(state, Profiler::lean, Redraw::qtCanvas);
}
void TickLeanQtCanvasOnWidgets(benchmark::State& state)
{
    RunTicks(state, Profiler::lean, Redraw::qtCanvasOnWidgets);
}
void TickBenchReadOnly(benchmark::State& state)
{
    RunTicks(state, Profiler::bench, Redraw::none);
}
void TickBenchBlankCanvas(benchmark::State& state)
{
    RunTicks(state, Profiler::bench, Redraw::blankCanvas);
}
void TickBenchRecordingCanvas(benchmark::State& state)
{
    RunTicks(state, Profiler::bench, Redraw::recordingCanvas);
}
void TickBenchQtCanvasOnWidgets(benchmark::State& state)
{
    RunTicks(state, Profiler::bench, Redraw::qtCanvasOnWidgets);
}

#define ZEL_TICK_BENCHMARK(name)                                                                   \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)

ZEL_TICK_BENCHMARK(TickLeanReadOnly);
ZEL_TICK_BENCHMARK(TickLeanBlankCanvas);
ZEL_TICK_BENCHMARK(TickLeanRecordingCanvas);
ZEL_TICK_BENCHMARK(TickLeanQtCanvas);
ZEL_TICK_BENCHMARK(TickLeanQtCanvasOnWidgets);
ZEL_TICK_BENCHMARK(TickBenchReadOnly);
ZEL_TICK_BENCHMARK(TickBenchBlankCanvas);
ZEL_TICK_BENCHMARK(TickBenchRecordingCanvas);
ZEL_TICK_BENCHMARK(TickBenchQtCanvasOnWidgets);

} // namespace
} // namespace zel

// The window's canvas needs a GUI application; offscreen unless the environment names a
// platform, so no display is needed.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
