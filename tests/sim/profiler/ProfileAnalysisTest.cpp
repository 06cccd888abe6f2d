#include "sim/profiler/ProfileAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zel {
namespace {

std::vector<float> Positions(int n, float start, float step)
{
    std::vector<float> p(n);
    for (int i = 0; i < n; ++i)
        p[i] = start + step * static_cast<float>(i);
    return p;
}

TEST(ProfileAnalysis, ClipWidthInterpolatesTheOutermostCrossings)
{
    // Baseline 10, peak 110 at x = 4; a second, smaller hump at x = 8 reaches 60.
    const std::vector<float> data{10, 10, 30, 70, 110, 50, 10, 10, 60, 10, 10};
    const std::vector<float> pos = Positions(11, 0.0f, 1.0f);
    const ProfileSection s{data, pos, 10.0};
    // Level 60 (50 %): left crossing between x=2 (30) and x=3 (70) at 2.75; the outermost right
    // crossing is the far hump's sample at x=8 (60, on the level) to x=9 (10): at 8.
    EXPECT_NEAR(ClipLevelWidth(s, 50.0), 8.0 - 2.75, 1e-12);
    // Level 90 (80 %): between 70 and 110 on the left (3.5), 110 and 50 on the right (4 + 1/3).
    EXPECT_NEAR(ClipLevelWidth(s, 80.0), (4.0 + 20.0 / 60.0) - 3.5, 1e-12);
    // Level 20 (10 %): left 1.5, right 8.8.
    EXPECT_NEAR(ClipLevelWidth(s, 10.0), 8.8 - 1.5, 1e-12);
}

TEST(ProfileAnalysis, UndefinedValuesAreNaN)
{
    const std::vector<float> flat(20, 5.0f);
    const std::vector<float> pos = Positions(20, 0.0f, 1.0f);
    const ProfileSection none{{}, {}, 0.0};
    const ProfileSection dark{flat, pos, 5.0};
    for (const ProfileSection* s : {&none, &dark}) {
        EXPECT_TRUE(std::isnan(ClipLevelWidth(*s, 13.5)));
        EXPECT_TRUE(std::isnan(SecondMomentWidth(*s)));
        EXPECT_TRUE(std::isnan(Centroid(*s)));
    }
    const ProfileSection lit{flat, pos, 0.0};
    for (double clip : {0.0, 100.0, -3.0, std::nan("")})
        EXPECT_TRUE(std::isnan(ClipLevelWidth(lit, clip))) << clip;
    EXPECT_TRUE(std::isnan(EstimateBaseline({})));
}

TEST(ProfileAnalysis, MomentsOfAKnownShape)
{
    // A flat top of height 100 over 1000 samples on a baseline of 7: centroid in the middle of
    // the top, 4-sigma width = 4 × length / sqrt(12).
    std::vector<float> data(3000, 7.0f);
    for (int i = 1200; i < 2200; ++i)
        data[i] = 107.0f;
    const std::vector<float> pos = Positions(3000, 100.0f, 0.5f);
    EXPECT_DOUBLE_EQ(EstimateBaseline(data), 7.0);
    EXPECT_DOUBLE_EQ(EstimateBaselineNoise(data), 0.0);
    std::vector<float> edges(20, 100.0f);
    edges.front() = 5.0f;
    edges.back() = 9.0f;
    EXPECT_DOUBLE_EQ(EstimateBaseline(edges), 7.0);      // one sample at each end
    EXPECT_DOUBLE_EQ(EstimateBaselineNoise(edges), 2.0); // 5 and 9 about 7
    const ProfileSection s{data, pos, 7.0};
    EXPECT_NEAR(Centroid(s), 100.0 + 0.5 * 1699.5, 1e-9);
    EXPECT_NEAR(SecondMomentWidth(s), 4.0 * 0.5 * std::sqrt((1000.0 * 1000.0 - 1) / 12.0), 1e-6);
    EXPECT_NEAR(Integral(s), 100.0 * 1000 * 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(PeakPosition(s), 100.0 + 0.5 * 1200);
    // A beam that fills the section to its ends is measured to the ends.
    const ProfileSection top = Section(data, pos, {700.0, 800.0}, 7.0);
    EXPECT_DOUBLE_EQ(ClipLevelWidth(top, 13.5), 100.0);
}

TEST(ProfileAnalysis, SectionsIncludeTheirEnds)
{
    const std::vector<float> pos = Positions(10, 0.0f, 10.0f);
    const std::vector<float> data(10, 1.0f);
    struct Case {
        PositionRange range;
        std::size_t first, count;
    };
    const Case cases[] = {
        {{20.0, 50.0}, 2, 4},   {{15.0, 55.0}, 2, 4}, {{-100.0, 1000.0}, 0, 10},
        {{95.0, 200.0}, 10, 0}, {{50.0, 40.0}, 5, 0}, {{90.0, 90.0}, 9, 1},
    };
    for (const Case& c : cases) {
        const SampleSpan span = SamplesInRange(pos, c.range);
        EXPECT_EQ(span.first, c.first) << c.range.start << ".." << c.range.end;
        EXPECT_EQ(span.Count(), c.count) << c.range.start << ".." << c.range.end;
    }
    // Positions shorter than the data: the section never reaches past either array.
    const std::vector<float> shortPos = Positions(6, 0.0f, 10.0f);
    EXPECT_EQ(Section(data, shortPos, {0.0, 1000.0}, 0.0).data.size(), 6u);
}

TEST(ProfileAnalysis, AutomaticRoiSettlesAroundTheBeam)
{
    std::vector<float> data(9000);
    const std::vector<float> pos = Positions(9000, 0.5f, 1.0f);
    const double centre = 3000.0, radius = 200.0; // 4-sigma width 400
    for (int i = 0; i < 9000; ++i) {
        const double t = (pos[i] - centre) / radius;
        data[i] = static_cast<float>(40.0 + 3000.0 * std::exp(-2 * t * t));
    }
    const PositionRange roi = AutomaticRoi(data, pos, 40.0, {0.0, 9000.0});
    EXPECT_NEAR(roi.start, centre - 600.0, 1.0);
    EXPECT_NEAR(roi.end, centre + 600.0, 1.0);
    // Noise of 2 % of full scale: single samples far from the beam cross the 13.5 % level, and
    // still the window settles around the beam.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 0.02 * 4095.0);
    std::vector<float> noisy = data;
    for (float& v : noisy)
        v += static_cast<float>(noise(random));
    const PositionRange found = AutomaticRoi(noisy, pos, 40.0, {0.0, 9000.0});
    EXPECT_NEAR(found.start, centre - 600.0, 30.0);
    EXPECT_NEAR(found.end, centre + 600.0, 30.0);
    // No beam: the whole aperture.
    const std::vector<float> dark(9000, 40.0f);
    const PositionRange all = AutomaticRoi(dark, pos, 40.0, {0.0, 9000.0});
    EXPECT_EQ(all.start, 0.0);
    EXPECT_EQ(all.end, 9000.0);
}

} // namespace
} // namespace zel
