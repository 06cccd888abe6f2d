/*
 * Checks how the ISO and Rayleigh results of a document become the texts, tooltips and colours of
 * the results panel. ResultCellTexts turns the results into cells, UpdateResults puts them into
 * the control model by the selected tab, and ResultCellColour judges a cell by its id on its own,
 * whatever text is shown. The fixture fills both methods with different numbers, so a value taken
 * from the wrong method shows up at once. The last test builds a synthetic beam with known M² and
 * checks the quality tooltip against it.
 */
#include "ui/ResultsPanel.h"
#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "ui/FormLayout.h"
#include "ui/ResultsQuality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace zel {
namespace {

using namespace form;

// Indexes the texts by control id for lookup. The order of the cells is lost and a repeated id
// would keep its last text, so the fill order is checked on the vector itself.
std::map<int, std::string> Texts(const std::vector<ResultCell>& cells)
{
    std::map<int, std::string> out;
    for (const ResultCell& c : cells) {
        out[c.id] = c.text;
    }
    return out;
}

class ResultsPanelTest : public ::testing::Test {
protected:
    ResultsPanelTest()
    {
        ResetTabs(model);
        // Index 0 is X and 1 is Y. The ISO waist is in millimetres (0.39464 is shown as 394.64),
        // while the Rayleigh waist of 500 is in micrometres already.
        doc.m_iso[0] = IsoResult{1.234f, 0.39464f, 128.82f, 3.0634f, -968.69f};
        doc.m_iso[1] = IsoResult{0.95f, 0.5f, 100.0f, 2.5f, 12.345f};
        doc.m_ray[0] = RayleighResult{1.1f, 500.0f, 20.0f, 260.0f, 240.0f, 2.0f};
        doc.m_ray[1] = RayleighResult{1.2f, 400.0f, 21.0f, 261.0f, 241.0f, 0.0f};
    }
    ControlModel model{FormTemplate()};
    DocumentData doc;
};

TEST_F(ResultsPanelTest, IsoColumnFormatsAndFillOrder)
{
    const std::vector<ResultCell> cells = ResultCellTexts(doc, true, true);
    std::vector<int> order;
    for (const ResultCell& c : cells) {
        order.push_back(c.id);
    }
    // The whole X column is filled before the Y column, with the same sequence of quantities in
    // both.
    EXPECT_EQ(order, (std::vector<int>{1004, 1019, 1006, 1008, 1012, 1010, 1005, 1020, 1007, 1009,
                                       1013, 1011}));
    // K is 1 / M²: 1 / 1.234 = 0.810 and 1 / 0.95 = 1.053. M² and K have three decimals, the other
    // cells two.
    const std::map<int, std::string> expected = {
        {kM2X, "1.234"},         {kKX, "0.810"},
        {kWaistSizeX, "394.64"}, {kWaistLocationX, "-968.69"},
        {kRayleighX, "128.82"},  {kDivergenceX, "3.06"},
        {kM2Y, "0.950"},         {kKY, "1.053"},
        {kWaistSizeY, "500.00"}, {kWaistLocationY, "12.35"},
        {kRayleighY, "100.00"},  {kDivergenceY, "2.50"},
    };
    EXPECT_EQ(Texts(cells), expected);
}

TEST_F(ResultsPanelTest, RayleighColumnShowsTheWaistOverTheDivergence)
{
    const std::map<int, std::string> t = Texts(ResultCellTexts(doc, false, true));
    EXPECT_EQ(t.at(kM2X), "1.100");
    EXPECT_EQ(t.at(kKX), "0.909");
    EXPECT_EQ(t.at(kWaistSizeX), "500.00"); // already µm
    // The quotient is computed for display: µm over mrad gives mm. The 260 and 240 in the stored
    // result do not appear in this cell.
    EXPECT_EQ(t.at(kRayleighX), "250.00");  // 500 µm / 2 mrad
    EXPECT_EQ(t.at(kDivergenceX), "2.00");
    // A divergence of 0: neither the divergence nor the quotient is shown.
    EXPECT_EQ(t.at(kWaistSizeY), "400.00");
    // Leaving the quotient empty also avoids a division by zero.
    EXPECT_EQ(t.at(kRayleighY), "");
    EXPECT_EQ(t.at(kDivergenceY), "");
}

TEST_F(ResultsPanelTest, ARayleighZ0ThatTheWaistGridCannotFixSaysSo)
{
    // f 200 mm, lens to head 30 mm: X's waist lies in the back focal plane, Y's 80 mm beyond it,
    // where a 1 mm step of the waist moves Z0 by under 4 mm.
    CParameters& p = doc.m_params;
    p.m_fFocalLength = 200.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    p.m_fLaserLensDistance = 10.0f;
    // The distance from lens to waist is the stage position plus 30: 170 + 30 = 200 equals the
    // focal length, and 250 + 30 = 280 lies 80 beyond it.
    p.m_fRayWaistPosition[0] = 170.0f;
    p.m_fRayWaistPosition[1] = 250.0f;
    // Both axes get the same width and divergence, so the waist position is the only input set
    // here that can make the rule treat them differently.
    for (int a = 0; a < 2; ++a) {
        p.m_fRayWaistWidth[a] = 500.0f;
        p.m_fFocalDivergence[a] = 2.0f;
    }
    const std::vector<ResultCell> cells = ResultCellTexts(doc, false, true);
    const std::map<int, std::string> t = Texts(cells);
    // The number fits its cell; the cell's tooltip and colour say what it is worth.
    EXPECT_EQ(t.at(kWaistLocationX), "20.00");
    EXPECT_EQ(t.at(kWaistLocationY), "21.00");
    for (const ResultCell& c : cells) {
        // Each cell is checked, so the explanation must not appear on the Y column or on other X
        // cells either.
        EXPECT_EQ(c.tooltip, c.id == kWaistLocationX
                                 ? "Z0 not determined: the focused waist lies within one step of "
                                   "the waist search's 1 mm grid from the back focal plane "
                                   "(waist-grid rule, no sigma)"
                                 : "")
            << c.id;
    }
    // X's Rayleigh M² is 1.1, which does not turn a cell red by itself; the colour here comes from
    // the waist grid rule.
    EXPECT_EQ(ResultCellColour(kWaistLocationX, doc, false), kWarningTextColour);
    EXPECT_EQ(ResultCellColour(kWaistLocationY, doc, false), kBlack);
    // The ISO tab is not concerned.
    EXPECT_EQ(Texts(ResultCellTexts(doc, true, true)).at(kWaistLocationX), "-968.69");
}

TEST_F(ResultsPanelTest, ValuesBelowTheEpsilonShowEmpty)
{
    const float nan = std::nanf("");
    // The limit lies between 1e-7, which is hidden, and 1.2e-7, which is shown; FLT_EPSILON, about
    // 1.19e-7, fits. It applies to the magnitude, so -1e-7 is hidden and -2e-7 appears as "-0.00".
    // A waist of 1e-7 mm would pass if it were scaled to 1e-4 µm before the test. NaN gives an
    // empty cell as well.
    const struct {
        IsoResult iso;
        int id;
        const char* text;
    } cases[] = {
        {{1e-7f, 1, 1, 1, 1}, kM2X, ""},
        {{1e-7f, 1, 1, 1, 1}, kKX, ""}, // 1 / M² only when M² is shown
        {{1.2e-7f, 1, 1, 1, 1}, kM2X, "0.000"},
        {{1, 1e-7f, 1, 1, 1}, kWaistSizeX, ""}, // tested before the × 1000
        {{1, 2e-7f, 1, 1, 1}, kWaistSizeX, "0.00"},
        {{1, 1, 1, 1, -1e-7f}, kWaistLocationX, ""},
        {{1, 1, 1, 1, -2e-7f}, kWaistLocationX, "-0.00"},
        {{1, 1, nan, 1, 1}, kRayleighX, ""},
        {{1, 1, 1, 0, 1}, kDivergenceX, ""},
    };
    for (const auto& c : cases) {
        doc.m_iso[0] = c.iso;
        EXPECT_EQ(Texts(ResultCellTexts(doc, true, true)).at(c.id), c.text) << c.id;
    }
}

TEST_F(ResultsPanelTest, UpdateResultsUsesTheSelectedTabsMethodAndTheFlags)
{
    // Of the three tabs only the ISO tab takes the ISO results; the alignment tab shows the
    // Rayleigh ones. Values appear only if they are both valid and to be shown.
    const struct {
        int tab;
        bool valid, show;
        const char* m2x;
    } cases[] = {
        {kIsoTab, true, true, "1.234"},       {kRayleighTab, true, true, "1.100"},
        {kAlignmentTab, true, true, "1.100"}, {kIsoTab, false, true, ""},
        {kIsoTab, true, false, ""},
    };
    for (const auto& c : cases) {
        model.SetCurSel(kTabs, c.tab);
        // Emptied first, so that the title found afterwards must come from UpdateResults, which
        // writes it even when the values stay blank.
        model.SetText(kResultsTitle, "");
        UpdateResults(model, doc, c.valid, c.show);
        EXPECT_EQ(model.Text(kM2X), c.m2x) << c.tab;
        EXPECT_EQ(model.Text(kResultsTitle), "Laser Characteristics");
        if (!*c.m2x) {
            // A cell of the other column is checked too, since blanking has to cover both axes.
            EXPECT_EQ(model.Text(kDivergenceY), "");
        }
    }
}

TEST_F(ResultsPanelTest, AColumnTurnsDarkRedWhenItsM2IsBelowTheThreshold)
{
    // One M² decides the colour of its whole column: the six cells of an axis turn together. The
    // last argument of ResultCellColour selects ISO (true) or Rayleigh (false).
    const int xCells[] = {kM2X, kKX, kWaistSizeX, kWaistLocationX, kDivergenceX, kRayleighX};
    const int yCells[] = {kM2Y, kKY, kWaistSizeY, kWaistLocationY, kDivergenceY, kRayleighY};
    for (int id : xCells) {
        EXPECT_EQ(ResultCellColour(id, doc, true), kBlack) << id; // M² 1.234
    }
    for (int id : yCells) {
        EXPECT_EQ(ResultCellColour(id, doc, true), kWarningTextColour) << id; // M² 0.95
    }
    EXPECT_EQ(ResultCellColour(kM2Y, doc, false), kBlack); // Rayleigh M² 1.2
    // 0.95 is red and 0.97 is black, which brackets the threshold.
    doc.m_iso[1].fM2 = 0.97f;
    EXPECT_EQ(ResultCellColour(kM2Y, doc, true), kBlack); // not below
    // Blank results (M² 0) are red too: the colour does not depend on what is shown.
    doc.m_ray[0] = RayleighResult{};
    EXPECT_EQ(ResultCellColour(kRayleighX, doc, false), kWarningTextColour);
    // Controls that are not result cells get no colour from this function, which is different from
    // getting black.
    EXPECT_EQ(ResultCellColour(kM2Symbol, doc, true), std::nullopt);
    EXPECT_EQ(ResultCellColour(kResultsTitle, doc, true), std::nullopt);
}

// The ISO tooltip adds the M² of the ISO 11146 second moments of the profiles the run kept:
// Gaussian profiles a fifth wider than the run's widths give 1.44 × the run's M².
TEST(IsoQualityTooltip, AddsTheSecondMomentsOfTheKeptProfiles)
{
    DocumentData doc;
    CParameters& p = doc.m_params;
    p.m_fWavelength = 633.0f;
    p.m_fLaserLensDistance = 10.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    p.m_fFocalLength = 200.0f;
    // The full divergence angle is 4 M² λ / (π d0), with M² = 1.5, λ = 633e-6 mm and a waist d0 of
    // 0.1 mm: about 0.0121 rad.
    const double theta = 4.0 * 1.5 * 633e-6 / (3.14159265358979323846 * 0.1);
    // The Rayleigh length is 0.1 / 0.0121, about 8.3 mm. Five locations lie within 6 mm of the
    // waist at stage 220 and six lie at least 20 mm away, so the points fix both the waist and the
    // divergence.
    for (const double stage : {185, 195, 200, 214, 217, 220, 223, 226, 240, 245, 255}) {
        // The waist is 250 mm from the lens and the head adds 30 mm, so stage 220 gives dz = 0 and
        // a width of 100 µm.
        const double dz = stage + 30.0 - 250.0;
        const float d = static_cast<float>(1000.0 * std::sqrt(0.01 + theta * theta * dz * dz));
        p.m_lstPosition.push_back(static_cast<float>(stage));
        p.m_lstWidth[0].push_back(d);
        p.m_lstWidth[1].push_back(d);
        LocationProfiles l;
        l.positionMm = static_cast<float>(stage);
        for (int a = 0; a < 2; ++a) {
            // The profiles are 1.2 times as wide as the listed widths at each location. Waist and
            // divergence both grow by 1.2, so M² grows by 1.2² = 1.44.
            const double w = 1.2 * d;
            for (int i = 0; i < 4000; ++i) {
                // The samples run from -4 w almost to +4 w in steps of w / 500, far enough for the
                // tails to fade into the baseline of 50. The exponent makes w the full width at
                // 1/e² of the peak.
                const double x = i * 2.0 * w / 1000.0 - 4.0 * w;
                const double t = x / (0.5 * w);
                l.axis[a].positions.push_back(static_cast<float>(x));
                l.axis[a].amplitudes.push_back(
                    static_cast<float>(50.0 + 1000.0 * std::exp(-2.0 * t * t)));
            }
        }
        // Profiles are stored in the same order and at the same positions as the width lists; the
        // last check of this test breaks that match on purpose.
        doc.m_profileCompanion.locations.push_back(l);
    }
    doc.m_wCurrentMode = p.m_wMode = 2;
    ASSERT_GE(doc.FitAxis(0, false), -1);
    ProfileCompanion kept;
    // Swapping the profiles out and back leaves the rest of the document and its fit unchanged, so
    // the missing line can only be due to the profiles.
    std::swap(kept, doc.m_profileCompanion);
    EXPECT_EQ(IsoQualityTooltip(doc, 0).find("Second moments"), std::string::npos)
        << "only with kept profiles";
    std::swap(kept, doc.m_profileCompanion);
    const std::string text = IsoQualityTooltip(doc, 0);
    const std::string key = "Second moments (ISO 11146): M² ";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    // The number follows the key directly and std::stod stops at the first character that is not
    // part of it. The expected value is 1.5 × 1.44 = 2.16.
    EXPECT_NEAR(std::stod(text.substr(at + key.size())), 1.5 * 1.44, 0.02) << text;

    // Ten profiles now face eleven locations. The key searched for has a colon right after
    // "moments", which marks the reason given in place of a number.
    doc.m_profileCompanion.locations.pop_back();
    EXPECT_NE(IsoQualityTooltip(doc, 0).find("Second moments: "), std::string::npos)
        << "profiles that do not belong to the locations say why";
}

} // namespace
} // namespace zel
