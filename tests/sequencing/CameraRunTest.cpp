// The runs with the camera as their head: the in-process bench's stage and motion link, and a
// painted camera whose spot grows with the stage's distance from 200 mm.
#include "sequencing/CameraRunHead.h"
#include "sequencing/IsoRun.h"
#include "sequencing/MeasureAndCompute.h"
#include "sequencing/RunSteps.h"
#include "sequencing/SweepRun.h"
#include "tests/instruments/camera/FakeCamera.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

using test::BenchRig;
using test::FakeCamera;
using test::FakeCameraState;

constexpr double kPitchUm = 5.5;

// σ of the painted spot (pixels) with the stage at `mm`.
double SigmaPixels(double mm)
{
    return 3.0 + 0.02 * std::abs(mm - 200.0);
}

class CameraRunTest : public ::testing::Test {
protected:
    CameraRunTest()
    {
        state.width = 200;
        state.height = 160;
        state.countsPerUs = 2.0;
        state.beforeFrame = [this](FakeCameraState& s) {
            s.sigmaPixels = SigmaPixels(rig.StageMm());
        };
        rig.run.head = &head;
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        for (int i = 0; i < 6; ++i) {
            rig.data.m_params.m_lstPosition.push_back(120.0f + 30.0f * static_cast<float>(i));
        }
    }

    BenchRig rig{test::RigSettings{{}, {}, false}};
    FakeCameraState state;
    bool present = true;
    CameraHead camera{"Fake-Camera-1", kPitchUm,
                      [this](const std::string&) -> std::unique_ptr<CameraDevice> {
                          return present ? std::make_unique<FakeCamera>(state) : nullptr;
                      },
                      [] { return std::vector<std::string>{"Other-Camera-7"}; }};
    CameraRunHead head{camera, 2};
};

TEST_F(CameraRunTest, AnIsoRunMeasuresEveryLocationIntoAnOrdinaryRecordAndReusesItsExposures)
{
    ASSERT_TRUE(MeasureIso(rig.run)) << ::testing::PrintToString(rig.services.MessageTexts());
    const CParameters& p = rig.data.m_params;
    ASSERT_EQ(p.m_lstWidth[0].size(), 6u);
    ASSERT_EQ(p.m_lstSettings.size(), 6u);
    const auto check = [&] {
        for (std::size_t i = 0; i < 6; ++i) {
            const double mm = static_cast<double>(MmToSteps(p.m_lstPosition[i])) / (1600.0 / 12.7);
            const double truth = 4.0 * SigmaPixels(mm) * kPitchUm;
            for (int a = 0; a < 2; ++a) {
                EXPECT_NEAR(p.m_lstWidth[a][i], truth, truth * 0.005) << i << " axis " << a;
                EXPECT_EQ(p.m_lstSettings[i].wGain[a], 0u);
                EXPECT_EQ(p.m_lstSettings[i].fFilter[a], 0.0f);
            }
            EXPECT_FLOAT_EQ(p.m_lstSettings[i].fSamplingResolution, static_cast<float>(kPitchUm));
        }
    };
    check();
    EXPECT_EQ(rig.stage.Steps(), 0);
    EXPECT_EQ(rig.data.m_profileCompanion.locations.size(), 6u);
    const ImageCrops& crops = rig.data.m_imageCrops;
    ASSERT_EQ(crops.locations.size(), 6u);
    EXPECT_FLOAT_EQ(crops.pixelUm, static_cast<float>(kPitchUm));
    EXPECT_EQ(crops.sensorWidth, 200u);
    // Each crop holds the spot's integration area (three diameters), its peak in the middle.
    for (std::size_t i = 0; i < 6; ++i) {
        const ImageCrop& c = crops.locations[i];
        EXPECT_EQ(c.positionMm, p.m_lstPosition[i]);
        EXPECT_EQ(c.frames, 2u);
        EXPECT_EQ(c.counts.size(), std::size_t{c.width} * c.height);
        const double diameterPx = p.m_lstWidth[0][i] / kPitchUm;
        EXPECT_NEAR(c.width, 3.0 * diameterPx, 2.0) << i;
        const float peak = *std::max_element(c.counts.begin(), c.counts.end());
        EXPECT_EQ(c.counts[(c.height / 2) * c.width + c.width / 2], peak) << i;
    }
    EXPECT_FLOAT_EQ(rig.data.m_fHeadWindowUm[0], static_cast<float>(200 * kPitchUm));

    // The second run takes each location's exposure as it was: no frame for a search, two
    // averaged frames per location.
    std::vector<double> exposures;
    for (const ImageCrop& c : crops.locations) {
        exposures.push_back(c.exposureUs);
    }
    rig.data.m_params.m_bUsePreviousSettings = TRUE;
    state.triggers = 0;
    ASSERT_TRUE(MeasureIso(rig.run));
    EXPECT_EQ(state.triggers, 12);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rig.data.m_imageCrops.locations[i].exposureUs, exposures[i]);
    }
    check();
}

TEST_F(CameraRunTest, LocationsAfterTheFirstReadARegionAboutTheBeamInTheSensorsPixels)
{
    // The spot off the sensor's middle, and three times as wide at 240 mm as elsewhere: there
    // its integration area outgrows the region and the whole sensor is read again.
    state.centreX = 60.0;
    state.centreY = 100.0;
    const auto sigma = [](double mm) { return std::abs(mm - 240.0) < 5.0 ? 9.0 : 3.5; };
    state.beforeFrame = [this, sigma](FakeCameraState& s) { s.sigmaPixels = sigma(rig.StageMm()); };
    ASSERT_TRUE(MeasureIso(rig.run)) << ::testing::PrintToString(rig.services.MessageTexts());

    const CParameters& p = rig.data.m_params;
    const ImageCrops& crops = rig.data.m_imageCrops;
    ASSERT_EQ(crops.locations.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const double truth = 4.0 * sigma(p.m_lstPosition[i]) * kPitchUm;
        for (int a = 0; a < 2; ++a) {
            EXPECT_NEAR(p.m_lstWidth[a][i], truth, truth * 0.005) << i << " axis " << a;
        }
        // The crop stands where the spot stands on the sensor, its peak at the spot's centre.
        const ImageCrop& c = crops.locations[i];
        const float peak = *std::max_element(c.counts.begin(), c.counts.end());
        ASSERT_GT(60, c.left);
        ASSERT_GT(100, c.top);
        EXPECT_EQ(c.counts[static_cast<std::size_t>(100 - c.top) * c.width + (60 - c.left)], peak)
            << i;
        // So do the kept profiles through the centroid.
        for (int a = 0; a < 2; ++a) {
            const StoredAxisProfile& kept = rig.data.m_profileCompanion.locations[i].axis[a];
            const auto top = std::max_element(kept.amplitudes.begin(), kept.amplitudes.end());
            EXPECT_FLOAT_EQ(kept.positions[static_cast<std::size_t>(top - kept.amplitudes.begin())],
                            static_cast<float>((a == 0 ? 60 : 100) * kPitchUm))
                << i << " axis " << a;
        }
    }
    EXPECT_EQ(crops.sensorWidth, 200u);
    EXPECT_EQ(crops.sensorHeight, 160u);

    // A region smaller than the sensor was read, the whole sensor again where the beam outgrew
    // it, and the camera holds the whole sensor after the run.
    const auto whole = [](const CameraRegion& r) {
        return r.x == 0 && r.y == 0 && r.width == 200 && r.height == 160;
    };
    const auto& set = state.regionsSet;
    const auto firstRegion =
        std::find_if(set.begin(), set.end(), [&](const CameraRegion& r) { return !whole(r); });
    ASSERT_NE(firstRegion, set.end());
    EXPECT_LT(firstRegion->width * firstRegion->height, 200 * 160 / 4);
    EXPECT_NE(std::find_if(firstRegion, set.end(), whole), set.end());
    ASSERT_FALSE(set.empty());
    EXPECT_TRUE(whole(set.back()));
    EXPECT_FLOAT_EQ(rig.data.m_fHeadWindowUm[0], static_cast<float>(200 * kPitchUm));
}

TEST_F(CameraRunTest, ACameraLostMidRunFailsTheRunWithItsReason)
{
    state.loseAfter = 9;
    EXPECT_FALSE(MeasureIso(rig.run));
    const std::vector<std::string> messages = rig.services.MessageTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("The camera Fake-Camera-1 was lost: the camera's control was "
                                    "lost"),
              std::string::npos)
        << messages.front();
    EXPECT_EQ(rig.data.m_params.m_lstWidth[0], std::vector<float>(6, -1.0f));
    EXPECT_EQ(rig.stage.Steps(), 0);
}

TEST_F(CameraRunTest, ACameraNotFoundStopsTheRunWithTheMessageThatNamesIt)
{
    present = false;
    EXPECT_FALSE(MeasureIso(rig.run));
    EXPECT_EQ(rig.services.MessageTexts(),
              std::vector<std::string>{
                  "The camera Fake-Camera-1 was not found. Cameras seen: Other-Camera-7."});
}

TEST_F(CameraRunTest, AnImageTheWidthsRefuseEndsTheRunAndSaysWhy)
{
    // A spot so wide that its integration area leaves the sensor from the first location.
    state.beforeFrame = [](FakeCameraState& s) { s.sigmaPixels = 30.0; };
    EXPECT_FALSE(MeasureIso(rig.run));
    const std::vector<std::string> messages = rig.services.MessageTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().rfind("Location 1 could not be measured.\nThe camera's image "
                                     "gives no widths: ",
                                     0),
              0u)
        << messages.front();
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The Alignment tab with the camera: the live acquisition arms the timer without a profiler, and
// each tick shows the frame's X and Y profiles through the centroid with their widths.
TEST_F(CameraRunTest, TheAlignmentTabShowsTheCamerasProfilesThroughTheCentroid)
{
    std::string reason;
    ASSERT_TRUE(camera.Ensure(reason)) << reason;
    SetMode(rig.run, 1);
    EXPECT_TRUE(rig.profiler.m_bAcquisitionOn);
    ASSERT_TRUE(AcquisitionTick(rig.run));
    const double truth = 4.0 * SigmaPixels(rig.StageMm()) * kPitchUm;
    for (int a = 0; a < 2; ++a) {
        EXPECT_NEAR(rig.data.m_fCurrentWidth[a], truth, truth * 0.005) << a;
        ASSERT_EQ(rig.data.m_nProfileSamples[a], a == 0 ? 200u : 160u);
        const float* counts = rig.data.m_pfProfileData[a].get();
        const float peak = *std::max_element(counts, counts + rig.data.m_nProfileSamples[a]);
        // The row and the column through the spot's middle peak there.
        EXPECT_EQ(counts[a == 0 ? 100 : 80], peak) << a;
    }
    EXPECT_GT(rig.services.view.Count(HINT_NEW_PROFILES), 0);
    SetMode(rig.run, 2);
    EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The sweep with the camera, on the run's fake clock: a caustic of waist σ 4 pixels at 200 mm
// with a Rayleigh length of 20 mm, its power kept (the peak falls as the spot grows, so the
// exposure must follow it), painted where the stage stands at the middle of each exposure. The
// camera's clock runs 5000 s apart from the run's, each trigger reaches the camera 1 ms late,
// and each frame's transfer takes 20 ms.
class CameraSweepTest : public CameraRunTest {
protected:
    static double Sigma(double mm)
    {
        return 4.0 * std::sqrt(1.0 + std::pow((mm - 200.0) / 20.0, 2.0));
    }

    CameraSweepTest()
    {
        state.width = 320;
        state.height = 256;
        state.stamp = [this] {
            rig.services.clock.Sleep(1);
            return (rig.services.clock.TickCount() + 5000000u) * 1000000u;
        };
        state.beforeFrame = [this](FakeCameraState& s) {
            const auto half = static_cast<std::uint32_t>(std::lround(s.exposureUs / 2000.0));
            rig.services.clock.Sleep(half);
            s.sigmaPixels = Sigma(rig.StageMm());
            s.countsPerUs = 2.0 * std::pow(4.0 / s.sigmaPixels, 2.0);
            rig.services.clock.Sleep(half + 20);
        };
        request.startMm = 140.0f;
        request.endMm = 260.0f;
        request.planes = 100;
    }

    SweepRequest request;
};

TEST_F(CameraSweepTest, EachFramesPlaneStandsWhereItsStampPutTheStage)
{
    SweepReport report;
    ASSERT_TRUE(MeasureSweep(rig.run, request, &report))
        << ::testing::PrintToString(rig.services.MessageTexts());
    const CParameters& p = rig.data.m_params;
    const std::size_t n = p.m_lstPosition.size();
    EXPECT_GE(n, 100u);
    EXPECT_TRUE(std::is_sorted(p.m_lstPosition.begin(), p.m_lstPosition.end()));
    ASSERT_EQ(p.m_lstSettings.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const double truth = 4.0 * Sigma(p.m_lstPosition[i]) * kPitchUm;
        for (int a = 0; a < 2; ++a) {
            EXPECT_NEAR(p.m_lstWidth[a][i], truth, 0.005 * truth) << i << " axis " << a;
            EXPECT_EQ(p.m_lstSettings[i].wGain[a], 0u);
            EXPECT_EQ(p.m_lstSettings[i].fFilter[a], 0.0f);
        }
        EXPECT_FLOAT_EQ(p.m_lstSettings[i].fSamplingResolution, static_cast<float>(kPitchUm));
    }
    // What the passes left to cancel is the trigger's latency, not the clocks' 5000 s.
    EXPECT_LT(std::abs(report.delaySeconds), 0.01);
    // The window is the sensor, and every plane's integration area lay on it.
    EXPECT_FLOAT_EQ(rig.data.m_fHeadWindowUm[0], static_cast<float>(320 * kPitchUm));
    EXPECT_EQ(rig.data.m_isoWingsReach[0], std::vector<bool>(n, false));
    EXPECT_TRUE(rig.data.m_imageCrops.locations.empty());
    EXPECT_EQ(rig.stage.Steps(), 0);
}

TEST_F(CameraSweepTest, ACameraLostMidSweepEndsItAtHomeWithItsReason)
{
    state.loseAfter = 60;
    EXPECT_FALSE(MeasureSweep(rig.run, request));
    const std::vector<std::string> messages = rig.services.MessageTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("No beam width was read at ", 0), 0u) << messages.back();
    EXPECT_NE(messages.back().find("mm.\nThe camera Fake-Camera-1 was lost: the camera's "
                                   "control was lost"),
              std::string::npos)
        << messages.back();
    EXPECT_EQ(rig.stage.Steps(), 0);
}

} // namespace
} // namespace zel
