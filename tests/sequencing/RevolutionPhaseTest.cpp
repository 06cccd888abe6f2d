// The head turns on its own clock, so a profile read soon after a stop can belong to a revolution
// that began while the stage still moved. Whole runs on the in-process bench at every rotation
// frequency: each ISO location's profile, and every reading of the Rayleigh run's averages, must
// come from a revolution that began after the stage had stopped.
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zel {
namespace {

using test::BenchRig;

// The moves of the stage and the revolutions the head gave out, in the order they came.
struct PhaseLog {
    struct Interval {
        double start;
        double end;
    };
    struct Frame {
        Interval revolution;
        std::size_t moves; // moves started before the frame was read
    };
    std::vector<Interval> moves;
    std::vector<Frame> frames;

    explicit PhaseLog(BenchRig& rig)
    {
        rig.stage.SetMotionObserver([this](bool, double start, double end) {
            moves.push_back({start, end});
        });
        rig.Profiler().WithHead([this](ScanHead& head) {
            head.SetFrameObserver([this](double start, double end) {
                frames.push_back({{start, end}, moves.size()});
            });
        });
    }

    // Frames read after a move that began before their revolution had ended: with `lastOnly`, only
    // the last frame read after each move counts (the one whose widths were kept).
    std::vector<std::size_t> FramesStartedBeforeTheStop(bool lastOnly) const
    {
        std::vector<std::size_t> early;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            if (f.moves == 0) {
                continue;
            }
            if (lastOnly && i + 1 < frames.size() && frames[i + 1].moves == f.moves) {
                continue;
            }
            if (f.revolution.start < moves[f.moves - 1].end) {
                early.push_back(i);
            }
        }
        return early;
    }
};

const float kFrequencies[] = {2.5f, 5.0f, 10.0f, 20.0f};
// Where the drum stands when the run begins decides how soon after a stop a revolution begins.
const double kDrumPhases[] = {0.0, 0.3, 0.6, 0.9};

// The in-process bench with the drum at `phase`.
test::RigSettings AtPhase(double phase)
{
    test::RigSettings settings;
    settings.head.drumPhase = phase;
    return settings;
}

TEST(RevolutionPhase, EveryIsoLocationReadsARevolutionAfterTheStop)
{
    for (const bool usePrevious : {false, true}) {
        for (const float hz : kFrequencies) {
            const double phase = kDrumPhases[static_cast<int>(hz) % 4];
            SCOPED_TRACE(testing::Message() << hz << " Hz, drum phase " << phase
                                            << ", previous settings " << usePrevious);
            BenchRig rig(AtPhase(phase));
            rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
            rig.connection.ApplyRotationFrequency(hz);
            rig.data.m_params.m_lstPosition = {60.0f, 120.0f, 150.0f, 165.0f, 180.0f, 240.0f};
            if (usePrevious) {
                ASSERT_TRUE(MeasureIso(rig.run)); // records the settings to reapply
            }
            rig.data.m_params.m_bUsePreviousSettings = usePrevious ? TRUE : FALSE;
            PhaseLog log(rig);
            ASSERT_TRUE(MeasureIso(rig.run));
            EXPECT_GE(log.moves.size(), 6u);
            EXPECT_EQ(std::vector<std::size_t>{}, log.FramesStartedBeforeTheStop(true));
        }
    }
}

TEST(RevolutionPhase, EveryRayleighReadingIsOfARevolutionAfterTheStop)
{
    for (const float hz : kFrequencies) {
        for (const double phase : kDrumPhases) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, drum phase " << phase);
            BenchRig rig(AtPhase(phase));
            rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 3;
            rig.connection.ApplyRotationFrequency(hz);
            PhaseLog log(rig);
            ASSERT_TRUE(MeasureRayleigh(rig.run));
            EXPECT_GT(log.frames.size(), 20u);
            EXPECT_EQ(std::vector<std::size_t>{}, log.FramesStartedBeforeTheStop(false));
        }
    }
}

} // namespace
} // namespace zel
