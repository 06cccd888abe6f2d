#pragma once
// Stand-ins the sequencing tests share: one fake clock for the runs and the bench models, a
// scripted cancel pump, a view that records hints with the stage position, quiet main-window
// fakes, a run context without instruments, and a point measurement with exact widths.
#include "sequencing/RunContext.h"
#include "sequencing/WidthSearch.h"
#include "sim/controller/BenchClock.h"
#include "tests/fakes/InProcessController.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/fakes/RecordingStatusLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

// Clicks on Cancel Measurement wait in a queue until the run pumps; each pump delivers at most
// one, whose handler sets the cancel request.
class ScriptedCancelPump final : public CancelPump {
public:
    explicit ScriptedCancelPump(RunState& state) : m_state(state) {}
    void PumpCancel() override
    {
        ++calls;
        if (clickAtCall == calls) {
            ++queuedClicks;
        }
        if (queuedClicks > 0) {
            --queuedClicks;
            m_state.m_cancel.Request();
            deliveredAtCall = calls;
        }
    }
    // A click that arrives just before pump call `clickAtCall` (1-based; 0 = never).
    int clickAtCall = 0;
    int queuedClicks = 0;
    int calls = 0;
    int deliveredAtCall = 0;

private:
    RunState& m_state;
};

struct HintRecord {
    long hint;
    std::int32_t stageSteps;
};

class HintView final : public CView {
public:
    explicit HintView(const RunState& state) : m_state(state) {}
    void OnUpdate(CView* sender, long hint, void* object) override
    {
        senderSeen |= sender != nullptr;
        objectSeen |= object != nullptr;
        records.push_back({hint, m_state.m_nStagePosition});
        if (onHint) {
            onHint(hint);
        }
    }
    int Count(long hint) const
    {
        int n = 0;
        for (const auto& r : records) {
            n += r.hint == hint ? 1 : 0;
        }
        return n;
    }
    std::vector<HintRecord> records;
    std::function<void(long)> onHint;
    bool senderSeen = false;
    bool objectSeen = false;

private:
    const RunState& m_state;
};

class QuietTimer final : public AcquisitionTimer {
public:
    unsigned Arm() override { return 1; }
    void DiscardQueuedTicks() override {}
};

class CountingCursor final : public WaitCursor {
public:
    void Begin() override { ++depth; }
    void End() override { --depth; }
    int depth = 0;
};

class NoPopups final : public BusyPopupFactory {
public:
    std::unique_ptr<BusyPopup> Create() override { return nullptr; }
};

class QuietWindow final : public ProfilerWindow {
public:
    void FocusMainWindow() override {}
    void Sleep(unsigned) override {}
    void FatalExit(const std::string& text) override { fatal.push_back(text); }
    std::vector<std::string> fatal;
};

// Everything a run context needs apart from the profiler and the motion link.
struct RunServices {
    RecordingMessageSink messages;
    RecordingStatusLine status;
    QuietTimer timer;
    CountingCursor cursor;
    NoPopups popups;
    QuietWindow window;
    CDocument doc;
    RunState state;
    ScriptedCancelPump pump{state};
    HintView view{state};
    SharedFakeClock clock;

    RunServices() { doc.AddView(&view); }
    std::vector<std::string> MessageTexts() const;
};

// A context with no profiler connected and a motion link without a port: enough for the
// searches on exact widths, the search list and the return home's resets.
struct LightRun {
    RunServices services;
    DocumentData data;
    ProfilerState profiler;
    CMotionCtrl motion{nullptr, services.clock};
    ProfilerConnection connection;
    RunContext run;

    LightRun();
};

// Widths that follow given functions of the commanded position exactly; records each visit.
class ExactBeamPoints final : public PointMeasurement {
public:
    using Width = std::function<double(double z)>;
    ExactBeamPoints(Width x, Width y) : m_width{std::move(x), std::move(y)} {}
    SearchOutcome Measure(float z, MoveCheck check, float widths[2]) override;

    std::vector<float> visits;
    // 1-based visit whose move fails (0 = none); noticed or not as the caller says.
    int failMoveAt = 0;

private:
    Width m_width[2];
};

// w(z) = w0 · sqrt(1 + ((z − z0) / zr)²).
ExactBeamPoints::Width GaussianWidth(double w0, double z0, double zr);

} // namespace zel::test
