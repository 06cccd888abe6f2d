// The sweep's position scheme on a simulated motion: revolutions on their own clock, X and Y
// crossings half a revolution apart, each profile first seen a known delay (with jitter) after
// its revolution ended. Forth and back must measure that delay and cancel it.
#include "sequencing/SweepTiming.h"

#include "record/FitUncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zel {
namespace {

TEST(SweepTiming, TrapezoidAndTriangleReachTheirEnds)
{
    const CommandedMove trapezoid{1.0, 10.0, 40.0, 10.0, 100.0, 50.0};
    EXPECT_DOUBLE_EQ(trapezoid.PositionAt(0.5), 10.0);
    EXPECT_NEAR(trapezoid.Duration(), 0.1 + 0.2 + (30.0 - 0.5 - 1.0) / 10.0, 1e-12);
    EXPECT_NEAR(trapezoid.PositionAt(1.0 + 0.1), 10.5, 1e-12);
    EXPECT_NEAR(trapezoid.VelocityAt(2.0), 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(trapezoid.PositionAt(1.0 + trapezoid.Duration() + 1e-9), 40.0);
    // Too short for the top speed: a triangle, back along the rail.
    const CommandedMove triangle{0.0, 5.0, 4.0, 100.0, 100.0, 100.0};
    EXPECT_NEAR(triangle.Duration(), 2.0 * std::sqrt(2.0 * 0.5 / 100.0), 1e-12);
    EXPECT_NEAR(triangle.PositionAt(0.5 * triangle.Duration()), 4.5, 1e-12);
    EXPECT_LT(triangle.VelocityAt(0.01), 0.0);
}

struct Simulated {
    CommandedMotion motion;
    std::vector<SweepPlane> planes;
    CParameters setup;
};

// A beam of waist 0.4 mm at stage 30 mm with zR 4 mm on X, 5 mm on Y, swept 10 → 50 mm and back
// at 8 mm/s, head at 20 Hz; each profile first seen `delay` after its revolution ended, ± jitter.
Simulated Sweep(double delay, double jitter)
{
    Simulated s;
    s.setup.m_fWavelength = 633.0f;
    s.setup.m_fFocalLength = 200.0f;
    s.setup.m_fLaserLensDistance = 10.0f;
    s.setup.m_fLensScanHeadDistance = 30.0f;
    const CommandedMove forth{0.2, 10.0, 50.0, 8.0, 400.0, 400.0};
    const double backSent = forth.sentS + forth.Duration() + 0.15;
    const CommandedMove back{backSent, 50.0, 10.0, 8.0, 400.0, 400.0};
    s.motion.Add(forth);
    s.motion.Add(back);
    const double end = backSent + back.Duration();
    const double period = 0.05;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> spread(-jitter, jitter);
    auto diameter = [](double z, double zr) {
        return 400.0 * std::sqrt(1.0 + (z - 30.0) * (z - 30.0) / (zr * zr));
    };
    for (double start = 0.013; start + period < end; start += period) {
        SweepPlane plane;
        // The X slit crosses in the first half of the revolution, the Y slit in the second; the
        // profile is read every 2 ms.
        plane.widthUm[0] =
            static_cast<float>(diameter(s.motion.PositionAt(start + 0.25 * period), 4.0));
        plane.widthUm[1] =
            static_cast<float>(diameter(s.motion.PositionAt(start + 0.75 * period), 5.0));
        const double visible = start + period + delay + spread(rng);
        plane.seenS = 0.002 * std::ceil(visible / 0.002);
        s.planes.push_back(plane);
    }
    return s;
}

TEST(SweepTiming, ForthAndBackMeasureAndCancelAConstantDelay)
{
    struct Case {
        double delay;
        double jitter;
    };
    // The delay of the revolution's middle is half a revolution plus the read latency plus half
    // the polling interval.
    for (const Case c : {Case{0.0, 0.0}, Case{0.020, 0.005}, Case{0.080, 0.010}}) {
        SCOPED_TRACE(c.delay);
        const Simulated s = Sweep(c.delay, c.jitter);
        const SweepDelay d = MeasureSweepDelay(s.planes, s.motion, s.setup);
        ASSERT_TRUE(d.measured) << d.reason;
        const double truth = 0.025 + c.delay + 0.001;
        EXPECT_NEAR(d.seconds, truth, 0.002);
        EXPECT_GT(d.sigmaSeconds, 0.0);
        EXPECT_LT(d.sigmaSeconds, 0.003);

        // With the measured delay, forth and back together put the waist where it is; without
        // it, one direction alone is off by speed × delay.
        CParameters all = s.setup;
        const std::vector<double> z = PlanePositions(s.planes, s.motion, d.seconds);
        for (std::size_t i = 0; i < z.size(); ++i) {
            all.m_lstPosition.push_back(static_cast<float>(z[i]));
            all.m_lstWidth[0].push_back(s.planes[i].widthUm[0]);
            all.m_lstWidth[1].push_back(s.planes[i].widthUm[1]);
        }
        for (int axis = 0; axis < 2; ++axis) {
            const IsoUncertainty u = EstimateIsoUncertainty(all, axis, false);
            ASSERT_TRUE(u.fitted);
            EXPECT_NEAR(u.values.waistBehindLens - 30.0, 30.0, 0.02) << axis;
            const double zr = u.values.rayleighBehindLens;
            EXPECT_NEAR(zr, axis == 0 ? 4.0 : 5.0, 0.02) << axis;
        }
    }
}

TEST(SweepTiming, OneWayGivesNoDelay)
{
    Simulated s = Sweep(0.02, 0.0);
    const double turn = s.motion.Moves()[1].sentS;
    std::erase_if(s.planes, [turn](const SweepPlane& p) { return p.seenS > turn; });
    const SweepDelay d = MeasureSweepDelay(s.planes, s.motion, s.setup);
    EXPECT_FALSE(d.measured);
    EXPECT_NE(d.reason.find("both directions"), std::string::npos);
}

// A camera's clock runs 1000 s apart from the run clock and each trigger reaches it 1 to 3 ms
// late (ms ticks, as the run clock has): the median offset carries every stamp onto the run
// clock within the latency's typical value, so that the frames keep their own spacing (not the
// triggers' jitter); a frame without a stamp takes its trigger's time.
TEST(SweepTiming, FrameStampsPlaceTheirExposuresOnTheRunClock)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> latency(0.001, 0.003);
    std::vector<FrameTimes> frames;
    std::vector<double> starts;
    for (int i = 0; i < 41; ++i) {
        const double sent = 5.0004 + 0.0373 * i;
        const double start = sent + latency(random);
        starts.push_back(start);
        const double exposureUs = 200.0 + 50.0 * i;
        frames.push_back({std::floor(sent * 1000.0) / 1000.0,
                          static_cast<std::uint64_t>(std::llround((start + 1000.0) * 1e9)),
                          exposureUs});
    }
    frames.push_back({9.0, 0, 1000.0});
    const std::vector<double> mids = FrameMidExposures(frames);
    ASSERT_EQ(mids.size(), frames.size());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const double truth = starts[i] + 0.5e-6 * frames[i].exposureUs;
        EXPECT_NEAR(mids[i], truth - 0.0025, 0.0012) << i;
        EXPECT_NEAR(mids[i + 1] - mids[i], starts[i + 1] - starts[i] + 0.5e-6 * 50.0, 1e-6) << i;
    }
    EXPECT_DOUBLE_EQ(mids.back(), 9.0 + 0.0005);
}

} // namespace
} // namespace zel
