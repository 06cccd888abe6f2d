// The sweep run on the in-process bench: the stage sweeps while the head turns on its own clock,
// with and without a read latency; cancel and faults mid-sweep end it as the other runs end.
#include "sequencing/SweepRun.h"
#include "record/IsoQuality.h"
#include "sequencing/IsoRun.h"
#include "sequencing/MeasureAndCompute.h"
#include "sim/bench/BenchSettings.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace zel {
namespace {

using test::BenchRig;
using test::RigSettings;

RigSettings Beam(double latency = 0.0, double jitter = 0.0, double noise = 0.001)
{
    RigSettings s;
    s.optics.axis[0] = {1.5, 3000.0, -100.0};
    s.optics.axis[1] = {1.3, 2500.0, 50.0};
    s.optics.lensScanHeadDistanceMm = 30.0;
    s.head.readLatency = latency;
    s.head.readLatencyJitter = jitter;
    s.head.noiseLevel = noise;
    return s;
}

// The rig in the ISO mode at `hertz`, with an ISO run's fit to plan the sweep from.
void MeasureFirstByIso(BenchRig& rig, float hertz = 20.0f)
{
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.connection.ApplyRotationFrequency(hertz);
    const Truth truth = rig.optics.GetTruth();
    std::vector<float> at;
    for (const double k : {-3.0, -2.6, -2.2, -0.8, -0.4, 0.0, 0.4, 0.8, 2.2, 2.6, 3.0}) {
        at.push_back(
            static_cast<float>(truth.axis[0].focusStageMm + k * truth.axis[0].focusRayleighMm));
    }
    rig.data.m_params.m_lstPosition = at;
    ASSERT_TRUE(MeasureIso(rig.run));
    ASSERT_TRUE(FitBothAxes(rig.data, FALSE));
}

TEST(SweepRun, PlanesMeetThePlacementAndGiveTheTruth)
{
    struct Case {
        const char* name;
        double latency;
        double jitter;
    };
    for (const Case c : {Case{"no latency", 0.0, 0.0}, Case{"20 ms +- 5 ms", 0.020, 0.005}}) {
        SCOPED_TRACE(c.name);
        BenchRig rig(Beam(c.latency, c.jitter, 0.0));
        MeasureFirstByIso(rig);
        ASSERT_EQ(11u, rig.data.m_profileCompanion.locations.size());
        const Truth truth = rig.optics.GetTruth();
        int homings = 0;
        rig.stage.SetMotionObserver(
            [&homings](bool homing, double, double) { homings += homing ? 1 : 0; });
        const double t0 = rig.services.clock.Seconds();
        SweepReport report;
        ASSERT_TRUE(MeasureSweep(rig.run, SweepRequest{}, &report))
            << (rig.services.MessageTexts().empty() ? "" : rig.services.MessageTexts().back());
        const double took = rig.services.clock.Seconds() - t0;
        // Home by a move that the home check confirms, not by the homing program's slow run.
        EXPECT_TRUE(rig.stage.AtHome());
        EXPECT_EQ(homings, 0);
        EXPECT_TRUE(rig.data.m_profileCompanion.locations.empty())
            << "the ISO run's profiles are not the sweep's";
        const CParameters& p = rig.data.m_params;
        // The planes promised (the window's menu names their number) are kept.
        EXPECT_GE(report.planes, kSweepDefaultPlanes);
        EXPECT_EQ(p.m_lstPosition.size(), static_cast<std::size_t>(report.planes));
        EXPECT_TRUE(std::is_sorted(p.m_lstPosition.begin(), p.m_lstPosition.end()));
        ASSERT_TRUE(FitBothAxes(rig.data, FALSE));
        for (int axis = 0; axis < 2; ++axis) {
            const IsoAxisQuality q = AssessIsoAxis(p, axis, false);
            const AxisTruth& t = truth.axis[axis];
            std::printf("sweep %s %c: %zu planes (%d set aside) in %.2f s, delay %.1f +- %.1f ms, "
                        "M2 %.4f +- %.4f / %.4f, Z0 %.2f +- %.2f / %.2f, %s\n",
                        c.name, "XY"[axis], p.m_lstPosition.size(), report.planesSetAside, took,
                        report.delaySeconds * 1e3, report.delaySigmaSeconds * 1e3,
                        q.uncertainty.values.m2, q.uncertainty.sigma.m2, t.m2,
                        q.uncertainty.values.z0, q.uncertainty.sigma.z0, t.z0Mm,
                        PlacementVerdictText(q.placement).c_str());
            EXPECT_TRUE(q.placement.meets) << q.placement.failing;
            EXPECT_NEAR(rig.data.m_iso[axis].fM2, t.m2, 0.005 * t.m2);
            EXPECT_NEAR(rig.data.m_iso[axis].fZ0, t.z0Mm,
                        std::max(3.0 * q.uncertainty.sigma.z0, 0.5));
        }
    }
}

// Over a range given as the window's menu gives it (start and end of a 12-location ISO run's
// range), with the controller's bytes taking their time at the stops and the head's widths
// readable only after a latency, the sweep keeps the planes it promises: those lost where a
// stretch ends (seen while the stage stops) and where the first stretch asks early for its end
// are planned for.
TEST(SweepRun, KeepsThePlanesItPromisesOverAGivenRange)
{
    struct Case {
        double wavelengthNm;
        double noise;
        long planes;
    };
    for (const Case c : {Case{633.0, 0.0, 0}, Case{1550.0, 0.01, 0}, Case{1550.0, 0.01, 40}}) {
        SCOPED_TRACE(std::to_string(c.wavelengthNm) + " nm, " + std::to_string(c.planes) +
                     " planes asked");
        RigSettings s = Beam(0.020, 0.005, c.noise);
        s.optics = BenchSettings::DemoOptics();
        // The waists widen with the wavelength's root: the Rayleigh lengths stay the demo's.
        for (AxisBeam& axis : s.optics.axis) {
            axis.d0Um *= std::sqrt(c.wavelengthNm / s.optics.wavelengthNm);
        }
        s.optics.wavelengthNm = c.wavelengthNm;
        s.lineTime = true;
        BenchRig rig(s);
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        rig.connection.ApplyRotationFrequency(20.0f);
        const AxisTruth x = rig.optics.GetTruth().axis[0];
        std::vector<float> at;
        for (const double k : {-3.0, -2.6, -2.2, -0.8, -0.5, -0.2, 0.2, 0.5, 0.8, 2.2, 2.6, 3.0}) {
            at.push_back(static_cast<float>(x.focusStageMm + k * x.focusRayleighMm));
        }
        rig.data.m_params.m_lstPosition = at;
        ASSERT_TRUE(MeasureIso(rig.run));
        SweepRequest request;
        request.startMm = at.front();
        request.endMm = at.back();
        request.planes = c.planes;
        SweepReport report;
        ASSERT_TRUE(MeasureSweep(rig.run, request, &report))
            << (rig.services.MessageTexts().empty() ? "" : rig.services.MessageTexts().back());
        const long promised = c.planes > 0 ? c.planes : kSweepDefaultPlanes;
        EXPECT_GE(report.planes, promised) << report.planesSetAside << " set aside";
        // Planned for what is lost, not for a great many more.
        EXPECT_LE(report.planes, promised + promised / 5 + 4);
    }
}

// The way back makes up what the way forth lost: as slow as the planes still to keep and the
// losses the way forth showed ask, and never faster than planned when the way forth lost none.
TEST(SweepPlan, TheWayBackSlowsForThePlanesTheWayForthLost)
{
    CParameters record;
    record.m_lstPosition = {100.0f, 400.0f};
    SweepRequest request;
    const float hz = 20.0f;
    const SweepPlan plan = PlanSweep(record, request, hz);
    ASSERT_TRUE(plan.ok) << plan.reason;
    const double seenForth = SlowRevolutions(plan, request.machine, hz, plan.slow.f, 1, true);
    EXPECT_EQ(SlowSpeedForTheWayBack(plan, request.machine, hz, seenForth), plan.slow.f);
    for (const double lost : {3.0, 10.0, seenForth}) {
        SCOPED_TRACE(std::to_string(lost) + " planes lost forth");
        const double kept = seenForth - lost;
        const std::uint8_t f = SlowSpeedForTheWayBack(plan, request.machine, hz, kept);
        EXPECT_LT(f, plan.slow.f);
        const double wanted = plan.planesToKeep - kept + lost + kSweepBackMarginPlanes;
        EXPECT_GE(SlowRevolutions(plan, request.machine, hz, f, 1, false), wanted);
        // The fastest that does: one step faster falls short.
        EXPECT_LT(
            SlowRevolutions(plan, request.machine, hz, static_cast<std::uint8_t>(f + 1), 1, false),
            wanted);
    }
}

// A record with locations and no fit: a quick pass through their range finds the zones, and the
// sweep's planes then meet the placement rule as after an ISO run.
TEST(SweepRun, WithoutAFitAQuickPassFindsTheZones)
{
    BenchRig rig(Beam());
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.connection.ApplyRotationFrequency(20.0f);
    const Truth truth = rig.optics.GetTruth();
    const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
    for (const double k : {-3.0, -1.0, 0.0, 1.0, 3.0}) {
        rig.data.m_params.m_lstPosition.push_back(static_cast<float>(zf + k * zr));
    }
    ASSERT_FALSE(PlanSweep(rig.data.m_params, SweepRequest{}, 20.0f).zonesFromFit);
    SweepReport report;
    ASSERT_TRUE(MeasureSweep(rig.run, SweepRequest{}, &report))
        << (rig.services.MessageTexts().empty() ? "" : rig.services.MessageTexts().back());
    EXPECT_TRUE(rig.stage.AtHome());
    EXPECT_GE(report.planes, kSweepDefaultPlanes);
    ASSERT_TRUE(FitBothAxes(rig.data, FALSE));
    for (int axis = 0; axis < 2; ++axis) {
        const IsoAxisQuality q = AssessIsoAxis(rig.data.m_params, axis, false);
        EXPECT_TRUE(q.placement.meets) << "XY"[axis] << ": " << q.placement.failing;
        EXPECT_NEAR(rig.data.m_iso[axis].fM2, truth.axis[axis].m2, 0.01 * truth.axis[axis].m2);
    }
}

// Whatever the head turned at before, the sweep turns it at its highest frequency, in pulsed
// mode at the highest that pulsed mode allows, and plans its speeds for that.
TEST(SweepRun, TurnsTheHeadAtItsHighestRotationFrequency)
{
    struct Case {
        const char* name;
        float before;
        bool pulsed;
        float during;
    };
    for (const Case c :
         {Case{"2.5 Hz", 2.5f, false, 20.0f}, Case{"pulsed, 5 Hz", 5.0f, true, 10.0f}}) {
        SCOPED_TRACE(c.name);
        BenchRig rig(Beam());
        ASSERT_TRUE(rig.connection.ApplyPulsedMode(c.pulsed ? TRUE : FALSE));
        MeasureFirstByIso(rig, c.before);
        ASSERT_EQ(c.before, rig.data.m_params.m_fRotationFrequency);
        SweepReport report;
        const double t0 = rig.services.clock.Seconds();
        ASSERT_TRUE(MeasureSweep(rig.run, SweepRequest{}, &report))
            << (rig.services.MessageTexts().empty() ? "" : rig.services.MessageTexts().back());
        const double took = rig.services.clock.Seconds() - t0;
        EXPECT_EQ(c.during, rig.data.m_params.m_fRotationFrequency);
        EXPECT_GE(report.planes, kSweepDefaultPlanes);
        // On the bench's clock: one plane per revolution at the new frequency, with the moves
        // between the zones and the way home; at the old one the planes alone would take longer.
        EXPECT_LT(took, report.planes / c.before);
    }
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The reset of a failed run leaves every location's width at -1.
bool HoldsAMeasuredWidth(const CParameters& p)
{
    for (const auto& widths : p.m_lstWidth) {
        for (const float w : widths) {
            if (w != -1.0f) {
                return true;
            }
        }
    }
    return false;
}

// Arms `fault` as the sweep sends its `moves`-th move (counted from now): the beam finding's and
// the start's moves come first, so 4 is the second stretch of the first pass.
void AtMove(BenchRig& rig, int moves, std::function<void()> fault)
{
    auto count = std::make_shared<int>(0);
    rig.motion.SetTrace([count, moves, fault](const std::string& line) {
        if (line.rfind("Wrote:\"P ", 0) == 0 && ++*count == moves) {
            fault();
        }
    });
}

// The controller's fault bit set in the second stretch of the first pass.
void FaultBitAtTheSecondStretch(BenchRig& rig)
{
    AtMove(rig, 4, [&rig] {
        ControllerFaults f = rig.engine.Faults();
        f.faultBit = true;
        rig.engine.SetFaults(f);
    });
}

TEST(SweepRun, ACancelMidSweepEndsItAtHomeWithNothingKept)
{
    BenchRig rig(Beam());
    MeasureFirstByIso(rig);
    // The pump is asked every 20 ms of polling: call 60 lies well inside the first pass.
    rig.services.pump.clickAtCall = rig.services.pump.calls + 60;
    const std::size_t messages = rig.services.MessageTexts().size();
    EXPECT_FALSE(MeasureSweep(rig.run, SweepRequest{}));
    EXPECT_GT(rig.services.pump.deliveredAtCall, 0);
    EXPECT_TRUE(rig.stage.AtHome());
    EXPECT_EQ(rig.run.state.m_nStagePosition, 0);
    EXPECT_FALSE(HoldsAMeasuredWidth(rig.data.m_params));
    EXPECT_EQ(rig.services.MessageTexts().size(), messages); // a cancel says nothing
}

TEST(SweepRun, AFaultMidSweepFailsItWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(BenchRig&)> arm;
        SweepMachine machine;
        const char* says;
    };
    const Case cases[] = {
        {"controller fault bit", FaultBitAtTheSecondStretch, {}, "Motion Controller Failed !"},
        {"profiler refuses widths",
         [](BenchRig& rig) {
             AtMove(rig, 4, [&rig] {
                 rig.Profiler().RefuseOperation("ObAsGetBeamWidth");
                 rig.Profiler().RefuseOperation("ObAsGetBeamWidth4Sigma");
             });
         },
         {},
         "No beam width was read during the sweep"},
        // A speed setting that is not the controller's: the moves end at other times.
        {"wrong speed unit", [](BenchRig&) {}, {50.0, 500.0}, "SweepSpeedUnit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchRig rig(Beam());
        MeasureFirstByIso(rig);
        c.arm(rig);
        SweepRequest request;
        request.machine = c.machine;
        EXPECT_FALSE(MeasureSweep(rig.run, request));
        const std::vector<std::string> texts = rig.services.MessageTexts();
        ASSERT_FALSE(texts.empty());
        bool named = false;
        for (const std::string& t : texts) {
            named = named || t.find(c.says) != std::string::npos;
        }
        EXPECT_TRUE(named) << texts.back();
        EXPECT_FALSE(HoldsAMeasuredWidth(rig.data.m_params));
    }
}

// Measure & Compute with the sweep: one that is refused or fails on the way gives back the ISO
// measurement the document held, widths, settings and results alike.
TEST(SweepRun, AFailedOrRefusedSweepLeavesTheLastMeasurement)
{
    struct Case {
        const char* name;
        std::function<void(BenchRig&)> arm;
        SweepRequest request;
    };
    SweepRequest reversed;
    reversed.startMm = 60.0f;
    reversed.endMm = 20.0f;
    const Case cases[] = {
        {"refused: the range runs backwards", [](BenchRig&) {}, reversed},
        {"controller fault mid-sweep", FaultBitAtTheSecondStretch, {}},
        {"cancelled mid-sweep",
         [](BenchRig& rig) { rig.services.pump.clickAtCall = rig.services.pump.calls + 60; },
         {}},
    };
    struct NoObserver final : MeasureObserver {
        void RunStarting() override {}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchRig rig(Beam());
        MeasureFirstByIso(rig);
        const CParameters before = rig.data.m_params;
        const IsoResult isoX = rig.data.m_iso[0];
        c.arm(rig);
        MeasureRequest request;
        request.method = MeasureMethod::Sweep;
        request.setup.rotationFrequency = rig.data.m_params.m_fRotationFrequency;
        request.setup.lensScanHeadDistance = before.m_fLensScanHeadDistance;
        request.setup.laserLensDistance = before.m_fLaserLensDistance;
        request.setup.focalLength = before.m_fFocalLength;
        request.setup.wavelength = before.m_fWavelength;
        request.setup.lensIndex = before.m_nLensIndex;
        request.sweep = c.request;
        NoObserver observer;
        const MeasureOutcome outcome = MeasureAndCompute(rig.run, request, observer);
        EXPECT_EQ(outcome.result, MeasureOutcome::Result::RunFailed);
        EXPECT_TRUE(outcome.documentKept);
        EXPECT_EQ(rig.data.m_params.m_lstPosition, before.m_lstPosition);
        EXPECT_EQ(rig.data.m_params.m_lstWidth[0], before.m_lstWidth[0]);
        EXPECT_EQ(rig.data.m_params.m_lstWidth[1], before.m_lstWidth[1]);
        EXPECT_EQ(rig.data.m_params.m_lstSettings.size(), before.m_lstSettings.size());
        EXPECT_EQ(rig.data.m_iso[0].fM2, isoX.fM2);
    }
}

} // namespace
} // namespace zel
