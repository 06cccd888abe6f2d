// An ISO run on a multimode bench beam keeps every location's profiles; their ISO 11146
// second-moment widths fit to the beam's true M², where the profiler's clip-level widths do not.
// Noisy profiles are averaged over as many revolutions as their second moments need.
#include "platform/archive/WholeFile.h"
#include "record/ProfileCompanion.h"
#include "record/ResultsJson.h"
#include "record/SecondMomentWidth.h"
#include "record/WidthMethodVerdict.h"
#include "sequencing/IsoRun.h"
#include "tests/fakes/TempFolder.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace zel {
namespace {

using test::BenchRig;
using test::RigSettings;

TEST(MultimodeEndToEnd, SecondMomentWidthsOfTheKeptProfilesFitTheTrueM2)
{
    RigSettings settings;
    std::string error;
    ASSERT_TRUE(ParseModes("00:0.5,10:0.3,01:0.1,11:0.1", settings.optics.modes, error));
    settings.optics.axis[0] = {1.0, 1200.0, 0.0};
    settings.optics.axis[1] = {1.0, 1200.0, 0.0};
    settings.head.noiseLevel = 0.01 * 0.1; // 1 % of a typical peak
    settings.head.baselineFraction = 0.05;
    settings.head.baselineNoise = 0.0005;
    BenchRig rig(settings);
    const Truth truth = rig.optics.GetTruth();
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.data.SetBeamWidthMethod(0); // the slit method's 13.5 % clip level
    // ISO placement about the common focus: half within one Rayleigh length, half beyond two.
    const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
    std::vector<float> locations;
    for (const double k : {-3.0, -2.5, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 2.5, 3.0}) {
        locations.push_back(static_cast<float>(zf + k * zr));
    }
    rig.data.m_params.m_lstPosition = locations;
    ASSERT_TRUE(MeasureIso(rig.run));

    const ProfileCompanion& kept = rig.data.m_profileCompanion;
    ASSERT_EQ(locations.size(), kept.locations.size());
    for (const LocationProfiles& l : kept.locations) {
        for (const StoredAxisProfile& a : l.axis) {
            EXPECT_GT(a.positions.size(), 100u);
            EXPECT_EQ(a.positions.size(), a.amplitudes.size());
        }
    }
    // The companion survives its file.
    test::TempFolder temp{"multimode-e2e"};
    const std::string zel = temp.Folder() + "/run.zel";
    SaveMeasurementWithCompanion(zel, rig.data.m_params, CompanionOf(rig.data));
    const std::vector<std::uint8_t> bytes = ReadWholeFile(zel);
    CompanionFile read;
    ASSERT_EQ(CompanionRead::read, ReadCompanionBeside(zel, bytes, read, error)) << error;
    CompanionFile expected;
    expected.profiles = kept;
    expected.recordSha256 = Sha256Of(bytes);
    EXPECT_EQ(EncodeCompanionFile(expected), EncodeCompanionFile(read));
    EXPECT_EQ(CompanionRead::none, ReadCompanionBeside(zel + "x", bytes, read, error));
    EXPECT_EQ(kNoProfilesKept, error);

    // The profiler's widths first, then the second moments, with the same fit.
    std::array<double, 2> clipM2{};
    for (std::uint16_t a = 0; a < 2; ++a) {
        ASSERT_GE(rig.data.FitAxis(a, false), -1);
        clipM2[a] = rig.data.m_iso[a].fM2;
    }
    // The results as GetResults gives them carry both: the run's widths and the second moments.
    const std::string json =
        AnalysedResultsJson(rig.data.m_params, false, {true, false, nullptr, &kept});
    const std::size_t section = json.find("\"second_moment\":{\"computed\":true");
    ASSERT_NE(section, std::string::npos) << json;
    for (int a = 0; a < 2; ++a) {
        const std::string key = a == 0 ? "\"x\":{\"code\":1,\"m2\":" : "\"y\":{\"code\":1,\"m2\":";
        const std::size_t at = json.find(key, section);
        ASSERT_NE(at, std::string::npos) << json;
        EXPECT_NEAR(truth.axis[a].m2, std::strtod(json.c_str() + at + key.size(), nullptr),
                    0.02 * truth.axis[a].m2);
    }

    std::array<std::vector<float>, 2> widths;
    ASSERT_TRUE(SecondMomentWidths(rig.data.m_params, kept, widths, error)) << error;
    rig.data.m_params.m_lstWidth[0] = widths[0];
    rig.data.m_params.m_lstWidth[1] = widths[1];
    for (std::uint16_t a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        ASSERT_GE(rig.data.FitAxis(a, false), -1);
        const double m2 = rig.data.m_iso[a].fM2, t = truth.axis[a].m2;
        std::printf("axis %c  true M2 %.3f  second-moment %.3f  13.5 %% clip %.3f\n", "XY"[a], t,
                    m2, clipM2[a]);
        EXPECT_NEAR(t, m2, 0.02 * t);
        EXPECT_GT(std::fabs(clipM2[a] - t), std::fabs(m2 - t));
    }
}

// Noisy profiles are averaged over further revolutions at each location, until their second
// moments are as precise as asked or the configured limit is reached; quiet ones keep the one
// revolution the widths came from, and a limit of 1 keeps only that.
// With the profiles a run kept, the clip-level fit is judged against the second moments': a
// mode mixture's clip-level M² is off by several σ and says so, with the second moments' M²;
// a Gaussian beam's agrees and says nothing.
TEST(MultimodeEndToEnd, TheWidthVerdictSaysWhenClipLevelWidthsMislead)
{
    struct Case {
        const char* modes;
        bool misleads;
    };
    for (const Case& c : {Case{"00:1,10:1,01:1", true}, Case{"00:1", false}}) {
        SCOPED_TRACE(c.modes);
        RigSettings settings;
        std::string error;
        ASSERT_TRUE(ParseModes(c.modes, settings.optics.modes, error));
        settings.optics.axis[0] = {1.0, 1200.0, 0.0};
        settings.optics.axis[1] = {1.0, 1200.0, 0.0};
        settings.head.seed = 5;
        BenchRig rig(settings);
        const Truth truth = rig.optics.GetTruth();
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        rig.data.SetBeamWidthMethod(0);
        const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
        for (const double k : {-3.0, -2.5, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 2.5, 3.0})
            rig.data.m_params.m_lstPosition.push_back(static_cast<float>(zf + k * zr));
        ASSERT_TRUE(MeasureIso(rig.run));
        const ProfileCompanion& kept = rig.data.m_profileCompanion;
        for (int a = 0; a < 2; ++a) {
            const WidthMethodCheck check = CheckWidthMethod(rig.data.m_params, kept, a, false);
            ASSERT_TRUE(check.compared);
            EXPECT_EQ(check.misleads, c.misleads)
                << check.percent << " % " << check.clipM2 << " against " << check.momentsM2;
            // The second moments' M² is the beam's own.
            EXPECT_NEAR(check.momentsM2, truth.axis[static_cast<std::size_t>(a)].m2,
                        0.02 * truth.axis[static_cast<std::size_t>(a)].m2);
            const std::string text = WidthMethodVerdictText(check);
            EXPECT_EQ(text.empty(), !c.misleads) << text;
            if (c.misleads) {
                EXPECT_EQ(text.rfind("clip-level widths read this beam's M² ", 0), 0u) << text;
                EXPECT_NE(text.find(check.percent > 0.0 ? " % high against its second moments ("
                                                        : " % low against its second moments ("),
                          std::string::npos)
                    << text;
            }
        }
        // GetResults and zeltool fit --json carry the verdict.
        const std::string json =
            AnalysedResultsJson(rig.data.m_params, false, {true, false, nullptr, &kept});
        EXPECT_NE(json.find(c.misleads ? "\"misleads\":true" : "\"misleads\":false"),
                  std::string::npos)
            << json;
        // 4σ widths are not judged.
        rig.data.SetBeamWidthMethod(1);
        EXPECT_FALSE(CheckWidthMethod(rig.data.m_params, kept, 0, false).compared);
    }
}

TEST(MultimodeEndToEnd, NoisyProfilesAverageFurtherRevolutionsUpToTheLimit)
{
    struct Case {
        const char* name;
        double noise; // of full scale
        std::uint16_t limit;
        int fewest, most; // revolutions kept per location
    };
    const Case cases[] = {
        {"quiet", 0.001, 8, 1, 1},
        {"noisy", 0.003, 8, 2, 8},
        {"noisy, limit 1", 0.003, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigSettings settings;
        settings.head.noiseLevel = c.noise;
        settings.head.baselineFraction = 0.05;
        BenchRig rig(settings);
        const Truth truth = rig.optics.GetTruth();
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        rig.run.state.m_wKeptProfileRevolutions = c.limit;
        const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
        for (const double k : {-3.0, -1.0, 0.0, 0.5, 2.5}) {
            rig.data.m_params.m_lstPosition.push_back(static_cast<float>(zf + k * zr));
        }
        const double start = rig.services.clock.Seconds();
        ASSERT_TRUE(MeasureIso(rig.run));
        const double seconds = rig.services.clock.Seconds() - start;

        int fewest = 1000, most = 0, extra = 0;
        bool stoppedEarly = false;
        for (const LocationProfiles& l : rig.data.m_profileCompanion.locations) {
            EXPECT_EQ(l.axis[0].revolutions, l.axis[1].revolutions);
            const int k = l.axis[0].revolutions;
            fewest = std::min(fewest, k);
            most = std::max(most, k);
            extra += k - 1;
            // Each revolution is counted once: the mean of k has 1/k of one reading's noise
            // variance in the dark wings (a revolution counted twice would leave (k + 2)/k).
            for (const StoredAxisProfile& a : l.axis) {
                const std::size_t n = a.amplitudes.size(), wing = n / 5;
                double sum = 0.0, squares = 0.0;
                for (std::size_t i = 0; i < wing; ++i)
                    for (const float v : {a.amplitudes[i], a.amplitudes[n - 1 - i]}) {
                        sum += v;
                        squares += static_cast<double>(v) * v;
                    }
                const double count = 2.0 * static_cast<double>(wing);
                const double variance = (squares - sum * sum / count) / (count - 1.0);
                const double reading = std::pow(c.noise * 4095.0, 2.0) + 1.0 / 12.0;
                EXPECT_NEAR(variance * k / reading, 1.0, 0.1) << k << " revolutions";
            }
            if (k < c.limit) {
                // Averaging stopped because both widths are precise enough.
                for (const StoredAxisProfile& a : l.axis) {
                    EXPECT_LE(IsoSecondMomentWidth(a.positions, a.amplitudes).relativeSigma,
                              kKeptWidthRelativeSigma);
                }
                stoppedEarly = stoppedEarly || k > 1;
            }
        }
        EXPECT_GE(fewest, c.fewest);
        EXPECT_LE(most, c.most);
        // Each revolution added is a new one: the run waits a turn of the head for it.
        EXPECT_GE(seconds, extra / rig.data.m_params.m_fRotationFrequency);
        if (c.most > 1) {
            EXPECT_TRUE(stoppedEarly) << "more revolutions never made a width precise enough";
        }
    }
}

// Cancel Measurement while a noisy location averages its revolutions ends the run there, as a
// cancel between locations does: the stage home, the widths reset.
TEST(MultimodeEndToEnd, ACancelWhileRevolutionsAreAveragedEndsTheRun)
{
    RigSettings settings;
    settings.head.noiseLevel = 0.003;
    settings.head.baselineFraction = 0.05;
    BenchRig rig(settings);
    const Truth truth = rig.optics.GetTruth();
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
    for (const double k : {-3.0, -1.0, 0.0, 0.5, 2.5}) {
        rig.data.m_params.m_lstPosition.push_back(static_cast<float>(zf + k * zr));
    }
    // The first pump is the check before location 1; the third falls in its averaging.
    rig.services.pump.clickAtCall = 3;
    EXPECT_FALSE(MeasureIso(rig.run));
    EXPECT_EQ(3, rig.services.pump.deliveredAtCall);
    EXPECT_EQ(0, rig.services.view.Count(HINT_LOCATION_DONE)) << "cancelled within location 1";
    EXPECT_TRUE(rig.data.m_profileCompanion.locations.empty()) << "kept profiles go with the reset";
    EXPECT_EQ(std::vector<float>(5, -1.0f), rig.data.m_params.m_lstWidth[0]);
    EXPECT_TRUE(rig.stage.AtHome());
    EXPECT_FALSE(rig.run.state.m_cancel.IsRequested());
}

} // namespace
} // namespace zel
