#include "record/WindowVerdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zel {
namespace {

// Widths (µm) in a 9 mm window → the worst verdict and the text.
TEST(WindowVerdict, WidthsAgainstTheWindow)
{
    struct Case {
        std::vector<double> widths;
        double window;
        WindowFit worst;
        const char* text;
    };
    const Case cases[] = {
        {{900, 3590}, 9000, WindowFit::fits, "the beam stays within 40 % of the head's window"},
        {{900, 3600, 4400},
         9000,
         WindowFit::fills,
         "2 locations: the beam fills 40–49 % of the head's window; widths there read up to 0.6 % "
         "low"},
        {{900, 4000, 7000},
         9000,
         WindowFit::overfills,
         "2 locations: the beam overfills the head's window (44–78 %); widths there read low"},
        {{4500},
         9000,
         WindowFit::overfills,
         "1 location: the beam overfills the head's window (50 %); widths there read low"},
        {{900, -1}, 0, WindowFit::unknown, "window not known"},
    };
    for (const Case& c : cases) {
        const WindowCheck check = CheckWidthsInWindow(c.widths, c.window);
        EXPECT_EQ(check.worst, c.worst) << c.text;
        EXPECT_EQ(WindowVerdictText(check), c.text);
        EXPECT_EQ(check.perWidth.size(), c.widths.size());
    }
    // An unmeasured location (-1) has no verdict of its own and counts in none.
    const WindowCheck partial = CheckWidthsInWindow({-1.0, 5000.0}, 9000.0);
    EXPECT_EQ(partial.perWidth[0], WindowFit::unknown);
    EXPECT_EQ(partial.overfills, 1);
    EXPECT_EQ(partial.fits + partial.fills, 0);
}

// 1000-sample profiles of a Gaussian (1/e² diameter as a fraction of the window) on a dark level
// with noise: the wings reach the window's ends only when the beam is wide, not when the noise is
// merely large.
TEST(WindowVerdict, ProfileWingsAtTheWindowsEnds)
{
    struct Case {
        double fraction;
        double noise; // of the peak
        bool reach;
    };
    const Case cases[] = {
        {0.30, 0.001, false}, {0.45, 0.001, false}, {0.60, 0.001, true},
        {0.80, 0.001, true},  {0.30, 0.03, false},  {0.00, 0.0, false},
    };
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (const Case& c : cases) {
        std::vector<float> profile(1000);
        for (std::size_t i = 0; i < profile.size(); ++i) {
            const double x = (static_cast<double>(i) / 999.0 - 0.5) / (c.fraction / 2.0);
            const double beam = c.fraction > 0.0 ? std::exp(-2.0 * x * x) : 0.0;
            profile[i] = static_cast<float>(40.0 + 3000.0 * (beam + c.noise * gauss(random)));
        }
        EXPECT_EQ(WingsReachTheEnds(profile.data(), profile.size()), c.reach)
            << c.fraction << " noise " << c.noise << " level "
            << ProfileWingLevel(profile.data(), profile.size());
    }
    // A location whose wings reach the ends overfills the window whatever its width says.
    const std::vector<bool> wings = {false, true};
    const WindowCheck check = CheckWidthsInWindow({900.0, 3000.0}, 9000.0, &wings);
    EXPECT_EQ(check.perWidth[1], WindowFit::overfills);
    EXPECT_EQ(check.wingsReach, 1);
    EXPECT_EQ(WindowVerdictText(check), "1 location: the beam overfills the head's window (33 %), "
                                        "its wings reaching the window's ends; widths there read "
                                        "low");
}

// 1000-sample profiles over a 9 mm window on a dark level with noise: a Gaussian's diameter comes
// from its shape however far it overfills the window; a two-lobed profile is told apart by its
// misfit and judged by its wings instead; a width alone is taken back through the profiler's
// curve, which the shortfall undoes.
TEST(WindowVerdict, TheFillIsJudgedFromTheProfile)
{
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto profile = [&](double fraction, bool twoLobes) {
        StoredAxisProfile p;
        for (int i = 0; i < 1000; ++i) {
            const double x = 9000.0 * (i + 0.5) / 1000.0;
            const double t = (x - 4500.0) / (fraction * 4500.0); // over the 1/e² radius
            const double beam =
                twoLobes ? 4.0 * t * t * std::exp(-2.0 * t * t) : std::exp(-2.0 * t * t);
            p.positions.push_back(static_cast<float>(x));
            p.amplitudes.push_back(static_cast<float>(40.0 + 3000.0 * beam + 4.0 * gauss(random)));
        }
        return p;
    };
    for (const double fraction : {0.2, 0.6, 0.9, 1.05}) {
        const StoredAxisProfile p = profile(fraction, false);
        double misfit = 0.0;
        const double d = GaussianProfileDiameter(p.positions.data(), p.amplitudes.data(),
                                                 p.positions.size(), &misfit);
        EXPECT_NEAR(d / 9000.0, fraction, 0.002) << fraction;
        EXPECT_LT(misfit, kGaussianMisfit) << fraction;
        // The profiler's 4σ width of that beam reads short; the judgement is the profile's.
        const double read = fraction * (1.0 + WindowShortfall(fraction, 1)) * 9000.0;
        const FillJudgement j = JudgeFill(read, 9000.0, 1, &p);
        EXPECT_NEAR(j.fraction, fraction, 0.002) << fraction;
        EXPECT_EQ(j.source, fraction < 0.3 ? FillSource::width : FillSource::shape);
        EXPECT_NEAR(FillOfReadWidth(read / 9000.0, 1), fraction, 1e-9) << fraction;
    }
    const StoredAxisProfile lobes = profile(0.9, true);
    double misfit = 0.0;
    GaussianProfileDiameter(lobes.positions.data(), lobes.amplitudes.data(), lobes.positions.size(),
                            &misfit);
    EXPECT_GT(misfit, kGaussianMisfit);
    const FillJudgement j = JudgeFill(0.8 * 9000.0, 9000.0, 1, &lobes);
    EXPECT_EQ(j.source, FillSource::wings);
    EXPECT_GE(j.fraction, 0.8);
    EXPECT_LT(j.shortfall, 0.0);
    // Nothing to judge, and beyond the table.
    EXPECT_EQ(JudgeFill(0.0, 9000.0, 1).fraction, 0.0);
    EXPECT_DOUBLE_EQ(FillOfReadWidth(0.95, 1), 1.2);
    EXPECT_EQ(WindowShortfall(0.3, 0), 0.0);
}

} // namespace
} // namespace zel
