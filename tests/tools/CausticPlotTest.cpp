#include "tools/CausticPlot.h"
#include "record/Parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace zel {
namespace {

TEST(NiceRange, StepsOfOneTwoOrFiveCoverTheRange)
{
    struct Case {
        double lo, hi;
        int wanted;
        double expectLo, expectHi, expectStep;
        const char* firstLabel;
    };
    const Case cases[] = {
        {163.4, 276.6, 8, 160, 280, 20, "160"}, {0.0, 612.0, 6, 0, 800, 200, "0"},
        {-1.7, 1.7, 4, -2, 2, 1, "-2"},         {-0.013, 0.021, 4, -0.02, 0.03, 0.01, "-0.02"},
        {5.0, 5.0, 4, 4, 6, 0.5, "4.0"}, // an empty range widened around its value
    };
    for (const Case& c : cases) {
        const PlotRange r = NiceRange(c.lo, c.hi, c.wanted);
        EXPECT_NEAR(r.lo, c.expectLo, 1e-9) << c.lo;
        EXPECT_NEAR(r.hi, c.expectHi, 1e-9) << c.hi;
        ASSERT_GE(r.ticks.size(), 2u);
        EXPECT_NEAR(r.ticks[1].value - r.ticks[0].value, c.expectStep, 1e-9) << c.lo;
        EXPECT_EQ(r.ticks.front().label, c.firstLabel);
        EXPECT_NEAR(r.ticks.back().value, r.hi, 1e-9);
    }
}

// An ideal caustic with a waist at stage 220 mm (250 mm behind the lens), zR' ≈ 8.27 mm.
CParameters IdealRecord()
{
    CParameters p;
    p.m_fLensScanHeadDistance = 30.0f;
    const double theta = 4.0 * 1.5 * 633e-6 / (3.14159265358979323846 * 0.1);
    for (const double stage : {185, 195, 200, 214, 217, 220, 223, 226, 240, 245, 255}) {
        const double dz = stage + 30.0 - 250.0;
        const float d = static_cast<float>(1000.0 * std::sqrt(0.01 + theta * theta * dz * dz));
        p.m_lstPosition.push_back(static_cast<float>(stage));
        p.m_lstWidth[0].push_back(d);
        p.m_lstWidth[1].push_back(d * (stage == 245 ? 1.05f : 1.0f));
    }
    return p;
}

TEST(CausticPlot, HoldsTheFitZonesAndResidualsOfTheChosenAxes)
{
    CParameters record = IdealRecord();
    CausticPlot plot = BuildCausticPlot(record, false, true, true);
    ASSERT_EQ(plot.series.size(), 2u);
    EXPECT_EQ(plot.title.rfind("Caustic: X M² 1.500", 0), 0u) << plot.title;
    EXPECT_NE(plot.title.find(",  Y M² 1.5"), std::string::npos) << plot.title;
    const CausticSeries& x = plot.series[0];
    EXPECT_TRUE(x.fitted);
    EXPECT_EQ(x.measured.size(), 11u);
    EXPECT_EQ(x.residuals.size(), 11u);
    EXPECT_NEAR(x.waistStage, 220.0, 1e-3);
    EXPECT_NEAR(x.rayleigh, 8.2717, 1e-3);
    for (const PlotPoint& r : x.residuals)
        EXPECT_LT(std::fabs(r.y), 0.01); // µm: the X widths are exact
    // The hyperbola spans the x range and passes through the waist's diameter.
    EXPECT_DOUBLE_EQ(x.fit.front().x, plot.x.lo);
    EXPECT_DOUBLE_EQ(x.fit.back().x, plot.x.hi);
    double smallest = 1e9;
    for (const PlotPoint& p : x.fit)
        smallest = std::min(smallest, p.y);
    EXPECT_NEAR(smallest, 100.0, 0.5);
    EXPECT_GE(plot.y.lo, 0.0);
    EXPECT_GE(plot.y.hi, x.fit.front().y);
    // Per axis: within zR' and both sides beyond 2·zR', inside the x range.
    ASSERT_EQ(plot.zones.size(), 6u);
    EXPECT_TRUE(plot.zones[0].within);
    EXPECT_NEAR(plot.zones[0].lo, 220.0 - 8.2717, 1e-3);
    EXPECT_DOUBLE_EQ(plot.zones[1].lo, plot.x.lo);
    EXPECT_NEAR(plot.zones[2].lo, 220.0 + 2 * 8.2717, 1e-3);
    EXPECT_DOUBLE_EQ(plot.zones[2].hi, plot.x.hi);
    EXPECT_GT(plot.residual.hi, 3.0) << "the 5 % Y width shows in the strip";

    // Each axis's verdict, and labels that say what is plotted.
    ASSERT_EQ(plot.verdicts.size(), 2u);
    EXPECT_EQ(plot.verdicts[0].rfind("X: ", 0), 0u) << plot.verdicts[0];
    EXPECT_NE(plot.verdicts[0].find("ISO 11146 placement (11 locations: 5 within zR', 6 beyond"),
              std::string::npos)
        << plot.verdicts[0];
    EXPECT_NE(plot.yLabel.find("behind the lens"), std::string::npos) << plot.yLabel;

    // Y only; a location without a width is left out of the points and of the fit.
    record.m_lstWidth[1][3] = -1.0f;
    plot = BuildCausticPlot(record, true, false, true);
    ASSERT_EQ(plot.series.size(), 1u);
    EXPECT_EQ(plot.series[0].axis, 1);
    EXPECT_EQ(plot.series[0].measured.size(), 10u);
    EXPECT_TRUE(plot.series[0].fitted);
    EXPECT_EQ(plot.series[0].residuals.size(), 10u);

    // A fit that fails is said, with no curve and no zones.
    for (std::size_t i = 2; i < record.m_lstWidth[1].size(); ++i)
        record.m_lstWidth[1][i] = -1.0f;
    plot = BuildCausticPlot(record, true, false, true);
    EXPECT_FALSE(plot.series[0].fitted);
    EXPECT_TRUE(plot.series[0].fit.empty());
    EXPECT_EQ(plot.title, "Caustic: Y no fit");
    EXPECT_EQ(plot.verdicts[0].rfind("Y: no fit (code ", 0), 0u) << plot.verdicts[0];
    EXPECT_TRUE(plot.zones.empty());

    // Widths in mm: the estimate's double-precision fit finds a hyperbola, the analysis gives
    // no results, and the plot draws no curve.
    for (std::size_t i = 0; i < record.m_lstWidth[0].size(); ++i)
        record.m_lstWidth[0][i] /= 1000.0f;
    plot = BuildCausticPlot(record, false, true, false);
    EXPECT_FALSE(plot.series[0].fitted) << plot.title;
    EXPECT_TRUE(plot.series[0].fit.empty());
}

TEST(CausticPlot, TheRangeHoldsTheFittedWaistBesideThePoints)
{
    // Only the far side of the caustic measured: the waist at stage 220 mm lies before them.
    CParameters record = IdealRecord();
    CParameters far = record;
    far.m_lstPosition.clear();
    far.m_lstWidth[0].clear();
    far.m_lstWidth[1].clear();
    for (std::size_t i = 0; i < record.m_lstPosition.size(); ++i) {
        if (record.m_lstPosition[i] < 223.0f)
            continue;
        far.m_lstPosition.push_back(record.m_lstPosition[i]);
        far.m_lstWidth[0].push_back(record.m_lstWidth[0][i]);
        far.m_lstWidth[1].push_back(record.m_lstWidth[0][i]);
    }
    const CausticPlot plot = BuildCausticPlot(far, false, true, false);
    ASSERT_TRUE(plot.series[0].fitted) << plot.title;
    EXPECT_LT(plot.x.lo, 220.0);
    EXPECT_GE(plot.x.hi, 255.0);
}

// Widths of 4.5 mm and more against the standard head's 9 mm window read low: those points are
// marked and the figure says so; a beam that stays narrow gets neither.
TEST(CausticPlot, MarksThePointsWhereTheBeamFillsTheHeadsWindow)
{
    CParameters record = IdealRecord();
    const CausticPlot narrow = BuildCausticPlot(record, false, true, false);
    for (const bool wide : narrow.series[0].wide)
        EXPECT_FALSE(wide);
    for (const std::string& line : narrow.verdicts)
        EXPECT_EQ(line.find("window"), std::string::npos) << line;

    const float scale = 20.0f; // 100 µm waist to 2 mm, the outer points to 5-8 mm
    for (float& w : record.m_lstWidth[0])
        w *= scale;
    const CausticPlot wide = BuildCausticPlot(record, false, true, false);
    const CausticSeries& s = wide.series[0];
    ASSERT_EQ(s.wide.size(), s.measured.size());
    for (std::size_t i = 0; i < s.measured.size(); ++i)
        EXPECT_EQ(s.wide[i], s.measured[i].y >= 0.4 * 9000.0) << s.measured[i].y;
    bool said = false;
    for (const std::string& line : wide.verdicts)
        said = said || line.rfind("X window: ", 0) == 0;
    EXPECT_TRUE(said);
}

// The second moments of the kept profiles are drawn beside the run's widths, fitted the same way;
// the title, the verdicts and the zones stay those of the run's widths.
TEST(CausticPlot, DrawsTheSecondMomentsBesideTheRunsWidths)
{
    const CParameters record = IdealRecord();
    std::array<std::vector<float>, 2> moments = {record.m_lstWidth[0], record.m_lstWidth[1]};
    for (std::vector<float>& widths : moments)
        for (float& w : widths)
            w *= 1.1f; // wider by a tenth: waist and divergence both, M² by 1.21
    const CausticPlot alone = BuildCausticPlot(record, false, true, true);
    const CausticPlot both = BuildCausticPlot(record, false, true, true, moments);
    ASSERT_EQ(both.series.size(), 4u);
    EXPECT_EQ(both.title, alone.title);
    EXPECT_EQ(both.verdicts, alone.verdicts);
    EXPECT_EQ(both.zones.size(), alone.zones.size());
    const CausticSeries& run = both.series[0];
    const CausticSeries& second = both.series[2];
    EXPECT_FALSE(run.secondMoment);
    EXPECT_TRUE(second.secondMoment);
    EXPECT_EQ(second.axis, 0);
    ASSERT_TRUE(second.fitted);
    EXPECT_EQ(second.fitLegend.rfind("X second moments fit, M² ", 0), 0u) << second.fitLegend;
    EXPECT_NEAR(std::stod(second.fitLegend.substr(26)), 1.5 * 1.1 * 1.1, 0.01) << second.fitLegend;
}

} // namespace
} // namespace zel
