// The ISO 11146-3 second-moment width on synthetic profiles whose 4σ width is known.
#include "record/SecondMomentWidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel {
namespace {

struct Profile {
    std::vector<float> x, y;
};

// `n` samples over [0, length) of baseline + shape(x) + noise.
Profile Sample(const std::function<double(double)>& shape, double baseline = 0.0,
               double noise = 0.0, unsigned seed = 1, std::size_t n = 3000, double length = 3000.0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Profile p;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = (static_cast<double>(i) + 0.5) * length / static_cast<double>(n);
        p.x.push_back(static_cast<float>(x));
        p.y.push_back(static_cast<float>(baseline + shape(x) + noise * gauss(rng)));
    }
    return p;
}

double Gaussian(double x, double centre, double diameter)
{
    const double t = (x - centre) / (0.5 * diameter);
    return 1000.0 * std::exp(-2.0 * t * t);
}

TEST(SecondMomentWidth, KnownShapesGiveTheirFourSigmaWidth)
{
    const double sigma0 = 60.0, lobe = 150.0;
    struct Case {
        const char* name;
        std::function<double(double)> shape;
        double baseline;
        double diameter;
    };
    const Case cases[] = {
        {"Gaussian", [](double x) { return Gaussian(x, 1500.0, 400.0); }, 0.0, 400.0},
        {"Gaussian off centre on a dark level", [](double x) { return Gaussian(x, 900.0, 250.0); },
         120.0, 250.0},
        // A top hat of width W has σ² = W² / 12.
        {"top hat", [](double x) { return std::fabs(x - 1400.0) < 200.0 ? 800.0 : 0.0; }, 50.0,
         4.0 * 400.0 / std::sqrt(12.0)},
        // Two lobes at ±a, each of σ0: σ² = σ0² + a².
        {"two lobes",
         [&](double x) {
             return Gaussian(x, 1500.0 - lobe, 4.0 * sigma0) +
                    Gaussian(x, 1500.0 + lobe, 4.0 * sigma0);
         },
         30.0, 4.0 * std::sqrt(sigma0 * sigma0 + lobe * lobe)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Profile p = Sample(c.shape, c.baseline);
        const SecondMomentWidthResult r = IsoSecondMomentWidth(p.x, p.y);
        ASSERT_TRUE(r.ok) << r.refusal;
        EXPECT_NEAR(c.diameter, r.diameter, 2e-3 * c.diameter);
        EXPECT_NEAR(c.baseline, r.baseline, 1e-3 * 1000.0);
        EXPECT_GT(r.iterations, 1);
    }
}

TEST(SecondMomentWidth, ANoisyDarkLevelIsTakenFromTheWings)
{
    // A dark level of 10 % of the peak with 1 % noise: without the wings' level and the window,
    // the noise and the level over the whole aperture would swamp the second moment. The
    // scatter of the widths over many noise draws is the one each profile predicts for itself.
    std::vector<double> widths;
    double predicted = 0.0;
    const int runs = 200;
    for (int seed = 1; seed <= runs; ++seed) {
        const Profile p = Sample([](double x) { return Gaussian(x, 1600.0, 300.0); }, 100.0, 10.0,
                                 static_cast<unsigned>(seed));
        const SecondMomentWidthResult r = IsoSecondMomentWidth(p.x, p.y);
        ASSERT_TRUE(r.ok) << r.refusal;
        EXPECT_NEAR(300.0, r.diameter, 0.05 * 300.0) << seed;
        widths.push_back(r.diameter);
        predicted += r.relativeSigma / runs;
    }
    double mean = 0.0, spread = 0.0;
    for (const double w : widths) {
        mean += w / runs;
    }
    for (const double w : widths) {
        spread += (w - mean) * (w - mean) / (runs - 1);
    }
    const double scatter = std::sqrt(spread) / mean;
    EXPECT_NEAR(300.0, mean, 0.005 * 300.0);
    EXPECT_GT(predicted, 0.75 * scatter);
    EXPECT_LT(predicted, 1.33 * scatter);

    const Profile clean = Sample([](double x) { return Gaussian(x, 1600.0, 300.0); }, 100.0);
    EXPECT_LT(IsoSecondMomentWidth(clean.x, clean.y).relativeSigma, 1e-6);
}

// Counts held at 0: a dark level within a noise deviation or two of 0 loses the lowest readings
// to the floor, which lifts the dark level taken from the wings above the beam's faint outer
// parts; uncorrected, the width reads low by 0.4–1 % here, the size of its own noise. A dark
// level far above 0 loses nothing.
TEST(SecondMomentWidth, CountsHeldAtZeroLeaveTheWidthTrue)
{
    struct Case {
        double darkOverNoise;
        int revolutions;
    };
    const double noise = 40.0, diameter = 600.0;
    const Case cases[] = {{1.0, 1}, {1.0, 4}, {0.5, 4}, {2.0, 1}, {8.0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dark level " << c.darkOverNoise << " × noise, "
                                        << c.revolutions << " revolutions");
        constexpr int kRuns = 400;
        double sum = 0.0, shortfall = 0.0;
        for (int run = 0; run < kRuns; ++run) {
            Profile mean;
            for (int k = 0; k < c.revolutions; ++k) {
                Profile p =
                    Sample([&](double x) { return 3.0 * Gaussian(x, 1500.0, diameter); },
                           c.darkOverNoise * noise, noise, static_cast<unsigned>(run * 10 + k + 1));
                if (mean.y.empty())
                    mean = Profile{p.x, std::vector<float>(p.y.size(), 0.0f)};
                for (std::size_t i = 0; i < p.y.size(); ++i)
                    mean.y[i] +=
                        std::max(0.0f, std::round(p.y[i])) / static_cast<float>(c.revolutions);
            }
            const SecondMomentWidthResult r = IsoSecondMomentWidth(mean.x, mean.y, c.revolutions);
            ASSERT_TRUE(r.ok) << r.refusal;
            sum += r.diameter;
            shortfall += FloorShortfall(mean.x, mean.y, c.revolutions);
        }
        EXPECT_NEAR(sum / kRuns, diameter, 0.0015 * diameter);
        // What a width that does not allow for the floor loses (the profiler's 4σ, say).
        if (c.darkOverNoise <= 1.0) {
            EXPECT_LT(shortfall / kRuns, -0.003);
        } else if (c.darkOverNoise > 6.0) {
            EXPECT_EQ(shortfall, 0.0);
        }
    }
}

TEST(SecondMomentWidth, RefusesProfilesThatGiveNoWidth)
{
    struct Case {
        const char* name;
        Profile profile;
        const char* refusal;
    };
    Profile unordered = Sample([](double x) { return Gaussian(x, 1500.0, 300.0); });
    std::swap(unordered.x[10], unordered.x[11]);
    const Case cases[] = {
        {"too short",
         Sample([](double x) { return Gaussian(x, 15.0, 10.0); }, 0.0, 0.0, 1, 20, 30.0),
         "the profile is too short (20 samples, at least 32)"},
        {"cut by the window", Sample([](double x) { return Gaussian(x, 2700.0, 500.0); }, 10.0),
         "the integration window (three widths about the centroid) reaches beyond the profile: "
         "the beam is cut"},
        {"wider than the profile", Sample([](double x) { return Gaussian(x, 1500.0, 2500.0); }),
         "the integration window (three widths about the centroid) reaches beyond the profile: "
         "the beam is cut"},
        {"no beam", Sample([](double) { return 0.0; }, 40.0),
         "the profile holds no beam above its dark level"},
        {"positions out of order", unordered,
         "the profile's positions do not ascend or a value is not a number"},
        {"a beam within a few samples",
         Sample([](double x) { return Gaussian(x, 1500.0, 8.0); }, 0.0, 0.0, 1, 300),
         "too few samples across the beam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecondMomentWidthResult r = IsoSecondMomentWidth(c.profile.x, c.profile.y);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(c.refusal, r.refusal);
    }
}

} // namespace
} // namespace zel
