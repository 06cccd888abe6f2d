#include "sim/profiler/ScanHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zel {
namespace {

OpticsSettings BenchOptics()
{
    OpticsSettings s;
    s.axis[0] = {1.2, 1000.0, 0.0};
    s.axis[1] = {1.5, 1500.0, -100.0};
    return s;
}

// The true width of a Gaussian beam of 1/e² diameter d at a clip level (percent of the peak).
double GaussianClipWidth(double d, double clipPercent)
{
    return d * std::sqrt(std::log(100.0 / clipPercent) / 2.0);
}

class ScanHeadTest : public testing::Test {
protected:
    explicit ScanHeadTest(ScanHeadOptions options = {}) { Rebuild(options); }
    void Rebuild(ScanHeadOptions options)
    {
        head = std::make_unique<ScanHead>(
            optics, [this] { return stageMm; }, options);
    }
    double TrueDiameter(int axis) const { return optics.DiameterAtStageUm(axis, stageMm); }

    BeamOptics optics{BenchOptics()};
    double stageMm = 0.0;
    std::unique_ptr<ScanHead> head;
};

TEST_F(ScanHeadTest, WidthsAndCentroidMatchTheBeamWithinAFractionOfASample)
{
    struct Case {
        double stageOffsetFromFocus; // mm, relative to the axis's focus
        double centreOffsetUm;
    };
    const Case cases[] = {{0.0, 0.0}, {0.0, 350.0}, {15.0, -1200.0}, {-160.0, 80.0}, {300.0, 0.0}};
    // Without noise and with the 16-bit converter, so that only the sampling limits the result.
    ScanHeadOptions quiet;
    quiet.noiseLevel = 0.0;
    quiet.adc16Bit = true;
    Rebuild(quiet);
    const Truth truth = optics.GetTruth();
    for (const Case& c : cases)
        for (int axis = 0; axis < 2; ++axis) {
            stageMm = truth.axis[axis].focusStageMm + c.stageOffsetFromFocus;
            head->SetBeamCentreOffset(axis, c.centreOffsetUm);
            ASSERT_TRUE(head->AutoFind());
            const double d = TrueDiameter(axis);
            const double spacing = head->SamplingResolution(axis);
            SCOPED_TRACE(testing::Message()
                         << "axis " << axis << " d " << d << " offset " << c.centreOffsetUm);
            EXPECT_NEAR(head->SecondMomentWidth(axis, 0), d, 0.25 * spacing);
            EXPECT_NEAR(head->ClipWidth(axis, 0, 13.5), GaussianClipWidth(d, 13.5), 0.25 * spacing);
            EXPECT_NEAR(head->ClipWidth(axis, 0, 50.0), GaussianClipWidth(d, 50.0), 0.25 * spacing);
            EXPECT_NEAR(head->Centroid(axis, 0), 4500.0 + c.centreOffsetUm, 0.1 * spacing);
            EXPECT_FALSE(head->Saturated(axis));
        }
}

TEST_F(ScanHeadTest, NoisyProfilesMeasureTheBeamOnAverage)
{
    // Default noise (0.1 % of full scale) and the 12-bit converter, at the focus of each axis
    // and far from it: single frames scatter, their mean stays within half a sample. On a wide
    // beam the noise near the clip level moves the outermost crossings outwards, as on a real
    // profiler: the 13.5 % width then reads up to 0.2 % wide.
    const Truth truth = optics.GetTruth();
    head->SetAcquisition(true);
    for (int axis = 0; axis < 2; ++axis)
        for (double fromFocus : {0.0, 200.0}) {
            stageMm = truth.axis[axis].focusStageMm + fromFocus;
            ASSERT_TRUE(head->AutoFind());
            const double d = TrueDiameter(axis);
            const double spacing = head->SamplingResolution(axis);
            const int frames = 40;
            double sigma = 0.0, clip = 0.0, centroid = 0.0;
            for (int i = 0; i < frames; ++i) {
                head->ReadProfile(axis);
                sigma += head->SecondMomentWidth(axis, 0) / frames;
                clip += head->ClipWidth(axis, 0, 13.5) / frames;
                centroid += head->Centroid(axis, 0) / frames;
            }
            SCOPED_TRACE(testing::Message() << "axis " << axis << " d " << d);
            EXPECT_NEAR(sigma, d, 0.5 * spacing + 2e-4 * d);
            EXPECT_NEAR(clip, GaussianClipWidth(d, 13.5), 0.5 * spacing + 2e-3 * d);
            EXPECT_NEAR(centroid, 4500.0, 0.5 * spacing);
        }
}

TEST_F(ScanHeadTest, AutoFindLevelsTheSignalAndFailsWithoutABeam)
{
    const Truth truth = optics.GetTruth();
    for (double stage : {truth.axis[0].focusStageMm, 0.0, 480.0}) {
        stageMm = stage;
        ASSERT_TRUE(head->AutoFind()) << stage;
        for (int axis = 0; axis < 2; ++axis) {
            const AxisProfile& p = head->Latest(axis);
            const float peak = *std::max_element(p.data.begin(), p.data.end());
            EXPECT_LT(peak, 0.85f * 4095) << stage;
            EXPECT_GT(peak, 0.3f * 4095) << stage;
            EXPECT_EQ(p.gain, head->Gain(axis));
        }
    }
    // A stronger filter near the focus, more gain far from it.
    stageMm = truth.axis[0].focusStageMm;
    ASSERT_TRUE(head->AutoFind());
    const double nearLevel = head->Gain(0) * std::pow(10.0, -head->Filter(0));
    stageMm = 480.0;
    ASSERT_TRUE(head->AutoFind());
    EXPECT_GT(head->Gain(0) * std::pow(10.0, -head->Filter(0)), 2.0 * nearLevel);

    // The beam's centre off the aperture, or a beam too faint: no beam found, nothing changed.
    const std::int16_t gain = head->Gain(1);
    head->SetBeamCentreOffset(1, 5000.0);
    EXPECT_FALSE(head->AutoFind());
    EXPECT_EQ(head->Gain(1), gain);
    // Without a beam the profile is noise: no width, no centroid, ROI 0 the whole aperture.
    head->AcquireNow();
    EXPECT_TRUE(std::isnan(head->ClipWidth(1, 0, 13.5)));
    EXPECT_TRUE(std::isnan(head->SecondMomentWidth(1, 0)));
    EXPECT_TRUE(std::isnan(head->Centroid(1, 0)));
    EXPECT_EQ(head->Latest(1).autoRoi.Length(), 9000.0);
    EXPECT_FALSE(std::isnan(head->Centroid(0, 0)));
    head->SetBeamCentreOffset(1, 0.0);
    ScanHeadOptions faint;
    faint.signalAtUnitGain = 1e-5;
    Rebuild(faint);
    EXPECT_FALSE(head->AutoFind());
}

TEST_F(ScanHeadTest, SaturatesAtFullScale)
{
    for (bool sixteenBit : {false, true}) {
        ScanHeadOptions options;
        options.adc16Bit = sixteenBit;
        Rebuild(options);
        const double fullScale = sixteenBit ? 65535.0 : 4095.0;
        stageMm = optics.GetTruth().axis[0].focusStageMm;
        ASSERT_TRUE(head->SetGain(0, 64));
        ASSERT_TRUE(head->SetFilter(0, 0.0f));
        head->AcquireNow();
        const AxisProfile& p = head->Latest(0);
        EXPECT_TRUE(p.saturated);
        EXPECT_TRUE(head->Saturated(0));
        EXPECT_EQ(*std::max_element(p.data.begin(), p.data.end()), fullScale);
        // The flat top widens the 50 % width beyond the beam's.
        EXPECT_GT(head->ClipWidth(0, 0, 50.0), 1.2 * GaussianClipWidth(TrueDiameter(0), 50.0));
        ASSERT_TRUE(head->AutoFind());
        EXPECT_FALSE(head->Saturated(0));
    }
}

TEST_F(ScanHeadTest, NoiseIsDeterminedBySeed)
{
    auto profileWith = [&](std::uint64_t seed) {
        ScanHeadOptions options;
        options.seed = seed;
        Rebuild(options);
        head->AcquireNow();
        head->AcquireNow();
        return head->Latest(0).data;
    };
    const auto a = profileWith(7);
    EXPECT_EQ(profileWith(7), a);
    EXPECT_NE(profileWith(8), a);
}

TEST_F(ScanHeadTest, SamplingFollowsRotationFrequencyAndPulsedMode)
{
    struct Case {
        float hz;
        bool pulsed;
        int samples;
    };
    const Case cases[] = {{2.5f, false, 32768}, {5.0f, false, 16384}, {10.0f, false, 8192},
                          {20.0f, false, 4096}, {10.0f, true, 4096},  {2.5f, true, 16384}};
    for (const Case& c : cases) {
        Rebuild({});
        ASSERT_TRUE(head->SetRotationFrequency(c.hz));
        head->SetPulsedMode(c.pulsed);
        ASSERT_TRUE(head->SetSamplingResolution(0.01f)); // finer than any: clamped
        EXPECT_EQ(head->SamplesPerScan(), c.samples);
        EXPECT_FLOAT_EQ(head->SamplingResolution(0), 9000.0f / c.samples);
        EXPECT_EQ(head->ReadProfile(1).data.size(), static_cast<std::size_t>(c.samples)) << c.hz;
    }
    // Raising the frequency coarsens the current resolution; lowering it again keeps it.
    Rebuild({});
    ASSERT_TRUE(head->SetSamplingResolution(1.0f));
    EXPECT_FLOAT_EQ(head->SamplingResolution(0), 9000.0f / 8192);
    ASSERT_TRUE(head->SetRotationFrequency(20.0f));
    EXPECT_FLOAT_EQ(head->SamplingResolution(0), 9000.0f / 4096);
    ASSERT_TRUE(head->SetRotationFrequency(5.0f));
    EXPECT_FLOAT_EQ(head->SamplingResolution(0), 9000.0f / 4096);
    ASSERT_TRUE(head->SetSamplingResolution(1.0f));
    EXPECT_FLOAT_EQ(head->SamplingResolution(0), 1.0f);
    EXPECT_EQ(head->ReadProfile(0).data.size(), 9000u);
    ASSERT_TRUE(head->SetSamplingResolution(1e6f));
    EXPECT_FLOAT_EQ(head->SamplingResolution(1), 9000.0f / 64);
    // Values the head does not offer change nothing.
    EXPECT_FALSE(head->SetRotationFrequency(7.0f));
    EXPECT_FALSE(head->SetSamplingResolution(0.0f));
    EXPECT_FALSE(head->SetSamplingResolution(-1.0f));
    EXPECT_FALSE(head->SetGain(0, 3));
    EXPECT_FALSE(head->SetFilter(0, 4.5f));
    EXPECT_FALSE(head->SetFilter(0, -0.1f));
    EXPECT_FALSE(head->SetPulseFrequency(0.0f));
    EXPECT_EQ(head->RotationFrequency(), 5.0f);
    EXPECT_FLOAT_EQ(head->SamplingResolution(1), 9000.0f / 64);

    // Pulsed mode at 20 Hz drops to 10 Hz, and refuses 20 Hz until it is off again.
    Rebuild({});
    ASSERT_TRUE(head->SetRotationFrequency(20.0f));
    head->SetPulsedMode(true);
    EXPECT_EQ(head->RotationFrequency(), 10.0f);
    EXPECT_FLOAT_EQ(head->SamplingResolution(0), 9000.0f / 4096);
    EXPECT_FALSE(head->SetRotationFrequency(20.0f));
    head->SetPulsedMode(false);
    EXPECT_TRUE(head->SetRotationFrequency(20.0f));
}

TEST_F(ScanHeadTest, FramesRefreshOnlyWhileAcquiring)
{
    const AxisProfile first = head->ReadProfile(0);
    const long frames = head->FrameCount();
    // Acquisition off: the frame stays, whatever moves or is read.
    stageMm = 200.0;
    head->ReadProfile(0);
    head->ReadProfile(1);
    EXPECT_EQ(head->Latest(0).data, first.data);
    EXPECT_EQ(head->FrameCount(), frames);

    head->SetAcquisition(true);
    // The stage moved since the frame: the next query sees the beam where it is now.
    head->SecondMomentWidth(0, 0);
    EXPECT_EQ(head->FrameCount(), frames + 1);
    // One read of each axis comes from one frame; reading an axis again starts the next one.
    head->ReadProfile(0);
    head->ReadProfile(1);
    head->ClipWidth(1, 0, 13.5);
    EXPECT_EQ(head->FrameCount(), frames + 1);
    const std::vector<float> before = head->Latest(0).data;
    head->ReadProfile(0);
    EXPECT_EQ(head->FrameCount(), frames + 2);
    EXPECT_NE(head->Latest(0).data, before); // new noise

    // With a clock, a frame per revolution of the head: at 10 Hz from drum phase 0.37 the
    // revolutions begin at 0.063 s + k / 10 s.
    double seconds = 0.0;
    head->SetClock([&] { return seconds; });
    EXPECT_NEAR(0.063, head->RevolutionStart(1), 1e-12);
    head->ReadProfile(0);
    const long atStart = head->FrameCount();
    head->ReadProfile(0);
    head->ReadProfile(0);
    seconds = 0.06; // still within the revolution that began at -0.037 s
    head->ReadProfile(0);
    EXPECT_EQ(head->FrameCount(), atStart);
    seconds = 0.1;
    head->Centroid(0, 0);
    EXPECT_EQ(head->FrameCount(), atStart + 1);

    // A move within the revolution still reads the revolution's profile, taken where the head
    // stood; the next revolution sees the new place. Each new frame reports its revolution.
    std::vector<std::pair<double, double>> revolutions;
    head->SetFrameObserver([&](double from, double to) { revolutions.emplace_back(from, to); });
    const std::vector<float> lastRevolution = head->ReadProfile(0).data;
    stageMm += 40.0;
    EXPECT_EQ(head->ReadProfile(0).data, lastRevolution);
    EXPECT_EQ(head->FrameCount(), atStart + 1);
    seconds = 0.2;
    EXPECT_NE(head->ReadProfile(0).data, lastRevolution);
    EXPECT_EQ(head->FrameCount(), atStart + 2);
    ASSERT_EQ(1u, revolutions.size());
    EXPECT_NEAR(0.063, revolutions[0].first, 1e-12);
    EXPECT_NEAR(0.163, revolutions[0].second, 1e-12);
}

TEST_F(ScanHeadTest, ATimedFrameSeesTheStageWhereTheSlitCrossedTheBeam)
{
    ScanHeadOptions quiet;
    quiet.noiseLevel = 0.0;
    quiet.adc16Bit = true;
    Rebuild(quiet);
    const AxisTruth x = optics.GetTruth().axis[0];
    // The stage runs through the focus at 20 Rayleigh lengths a second and stops at 0.5 s.
    const auto stageAt = [&](double t) {
        return x.focusStageMm + x.focusRayleighMm * (20.0 * std::min(t, 0.5) - 7.0);
    };
    double seconds = 0.0;
    head->SetClock([&] { return seconds; });
    head->SetStageHistory(stageAt);
    head->SetAcquisition(true);
    ASSERT_TRUE(head->SetSamplingResolution(2.0f));
    std::vector<std::pair<double, double>> revolutions;
    head->SetFrameObserver([&](double from, double to) { revolutions.emplace_back(from, to); });

    // At 0.35 s the last completed revolution is [0.163, 0.263): the X slit crossed the beam
    // in the middle of the aperture a quarter revolution in, the Y slit three quarters in.
    seconds = 0.35;
    stageMm = stageAt(seconds);
    head->ReadProfile(0);
    ASSERT_EQ(1u, revolutions.size());
    EXPECT_NEAR(0.163, revolutions[0].first, 1e-12);
    EXPECT_NEAR(0.263, revolutions[0].second, 1e-12);
    for (int axis = 0; axis < 2; ++axis) {
        const double crossing = 0.163 + (axis == 0 ? 0.025 : 0.075);
        const double d = optics.DiameterAtStageUm(axis, stageAt(crossing));
        EXPECT_NEAR(d, head->SecondMomentWidth(axis, 0), 0.01 * d) << axis;
        // Not where the stage stands at the read.
        EXPECT_GT(std::fabs(optics.DiameterAtStageUm(axis, stageMm) - d), 0.05 * d) << axis;
    }

    // Right after the stop the last completed revolution began during the move; two
    // revolutions on, it began after the stop and sees the stage at rest.
    seconds = 0.51;
    head->ReadProfile(0);
    EXPECT_LT(revolutions.back().first, 0.5);
    seconds = 0.5 + 2.0 / head->RotationFrequency();
    head->ReadProfile(0);
    EXPECT_GE(revolutions.back().first, 0.5);
    const double rest = optics.DiameterAtStageUm(0, stageAt(1.0));
    EXPECT_NEAR(rest, head->SecondMomentWidth(0, 0), 0.002 * rest);

    // A new frequency starts with the next revolution; the one under way ends at the old rate.
    const double next = head->RevolutionStart(head->RevolutionAt(seconds) + 1);
    ASSERT_TRUE(head->SetRotationFrequency(20.0f));
    EXPECT_DOUBLE_EQ(next, head->RevolutionStart(head->RevolutionAt(seconds) + 1));
    EXPECT_NEAR(next + 0.05, head->RevolutionStart(head->RevolutionAt(seconds) + 2), 1e-12);

    // A synchronous acquisition is one revolution from now, returned until a later one ends.
    head->AcquireNow();
    EXPECT_DOUBLE_EQ(seconds, revolutions.back().first);
    const std::size_t count = revolutions.size();
    seconds += 0.11; // the revolution that completed last began before the acquisition
    head->ReadProfile(0);
    EXPECT_EQ(count, revolutions.size());
    seconds += 0.02;
    head->ReadProfile(0);
    EXPECT_EQ(count + 1, revolutions.size());
    EXPECT_GT(revolutions.back().first, revolutions[count - 1].first);
}

TEST_F(ScanHeadTest, TrackingFollowsTheBeamSize)
{
    const Truth truth = optics.GetTruth();
    stageMm = truth.axis[0].focusStageMm;
    ASSERT_TRUE(head->AutoFind());
    const std::int16_t focusGain = head->Gain(0);
    const float focusFilter = head->Filter(0);
    head->SetAcquisition(true);
    stageMm = 480.0;
    head->ReadProfile(0);
    EXPECT_EQ(head->Gain(0), focusGain); // no tracking: settings stay
    head->SetTrackGain(true);
    stageMm = 470.0;
    head->ReadProfile(0);
    EXPECT_GT(head->Gain(0), focusGain);
    EXPECT_EQ(head->Filter(0), focusFilter);
    head->SetTrackFilter(true);
    stageMm = 460.0;
    head->ReadProfile(0);
    EXPECT_LE(head->Filter(0), focusFilter);
    EXPECT_FALSE(head->Saturated(0));
}

TEST_F(ScanHeadTest, RegionsOfInterest)
{
    stageMm = optics.GetTruth().axis[0].focusStageMm;
    ASSERT_TRUE(head->AutoFind());
    const double d = TrueDiameter(0);
    PositionRange roi;
    bool flag = false;
    // Automatic ROI (the default): one ROI, three beam widths around the centre.
    EXPECT_EQ(head->RoiCount(0), 1);
    ASSERT_TRUE(head->Roi(0, 0, roi, flag));
    EXPECT_TRUE(flag);
    EXPECT_NEAR(roi.start, 4500.0 - 1.5 * d, 0.02 * d);
    EXPECT_NEAR(roi.end, 4500.0 + 1.5 * d, 0.02 * d);
    EXPECT_FALSE(head->Roi(0, 1, roi, flag));

    // Without it and without ROIs of its own the axis has none, and ROI 0 is the aperture.
    head->SetAutoRoi(false);
    EXPECT_EQ(head->RoiCount(0), 0);
    ASSERT_TRUE(head->Roi(0, 0, roi, flag));
    EXPECT_EQ(roi.start, 0.0);
    EXPECT_EQ(roi.end, 9000.0);
    // Beam finding then fixes ROI 0 around the beam.
    ASSERT_TRUE(head->AutoFind());
    EXPECT_EQ(head->RoiCount(0), 1);
    ASSERT_TRUE(head->Roi(0, 0, roi, flag));
    EXPECT_FALSE(flag);
    EXPECT_NEAR(roi.Length(), 3.0 * d, 0.04 * d);

    // One ROI per axis outside multi-ROI mode: adding replaces it.
    EXPECT_TRUE(head->AddRoi(1, {1000.0, 2000.0}, true));
    EXPECT_TRUE(head->AddRoi(1, {3000.0, 6000.0}, false));
    EXPECT_EQ(head->RoiCount(1), 1);
    ASSERT_TRUE(head->Roi(1, 0, roi, flag));
    EXPECT_EQ(roi.start, 3000.0);
    head->SetMultiRoi(true);
    EXPECT_TRUE(head->AddRoi(1, {100.0, 200.0}, true));
    EXPECT_EQ(head->RoiCount(1), 2);
    EXPECT_TRUE(head->UpdateRoi(1, 1, {150.0, 250.0}, false));
    ASSERT_TRUE(head->Roi(1, 1, roi, flag));
    EXPECT_EQ(roi.start, 150.0);
    EXPECT_FALSE(flag);
    // The widths follow the ROI: a window over half the beam gives a narrower 4-sigma width
    // (that of a half Gaussian, 0.6 of the beam's) and moves the centroid.
    const double dy = TrueDiameter(1);
    EXPECT_TRUE(head->UpdateRoi(1, 0, {4500.0, 4500.0 + 1.5 * dy}, false));
    EXPECT_NEAR(head->SecondMomentWidth(1, 0), 0.6 * dy, 0.05 * dy);
    EXPECT_NEAR(head->Centroid(1, 0), 4500.0 + 0.2 * dy, 0.02 * dy);
    EXPECT_TRUE(std::isnan(head->SecondMomentWidth(1, 5)));
    // Refusals.
    EXPECT_FALSE(head->AddRoi(1, {500.0, 400.0}, false));
    EXPECT_FALSE(head->AddRoi(1, {-1.0, 400.0}, false));
    EXPECT_FALSE(head->UpdateRoi(1, 2, {100.0, 200.0}, false));
    EXPECT_FALSE(head->DeleteRoi(1, 2));
    EXPECT_TRUE(head->DeleteRoi(1, 0));
    EXPECT_EQ(head->RoiCount(1), 1);
}

TEST_F(ScanHeadTest, PowerReadingDoesNotDependOnBeamSizeOrLevels)
{
    ScanHeadOptions options;
    options.beamPowerMw = 2.5;
    Rebuild(options);
    for (double stage : {optics.GetTruth().axis[1].focusStageMm, 0.0, 400.0}) {
        stageMm = stage;
        ASSERT_TRUE(head->AutoFind());
        EXPECT_NEAR(head->Power(0), 2.5, 0.02) << stage;
        EXPECT_NEAR(head->Power(1), 2.5, 0.02) << stage;
    }
}

} // namespace
} // namespace zel
