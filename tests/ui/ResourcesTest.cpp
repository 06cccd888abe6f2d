/*
 * Checks the fixed resources against literal values: strings by id, the form's template, its fonts
 * and the conversion of dialog units to pixels. Where the record and the sequencing code keep
 * their own copies of a text, the string table is compared with those copies, so a change on one
 * side alone fails here. The tests share no state and can run in any order.
 */
#include "record/Lens.h"
#include "resources/FormTemplate.h"
#include "resources/StringTable.h"
#include "sequencing/RunTexts.h"

#include <gtest/gtest.h>

#include <set>

namespace zel {
namespace {

TEST(StringTableTest, HoldsTheProgramsTextsByteForByte)
{
    const struct {
        std::uint32_t id;
        const char* text;
    } cases[] = {
        {128, "Lorvane\n\nZel\nZel Files (*.zel)\n.zel\nZel.Document\nZel Document"},
        {132, "Show OB"},
        {133, "Hide OB"},
        {1500, "User Defined"},
        {1501, "UV  200mm LN-0101"},
        {1503, "10.6um 7.5-in LN-0103"},
        {1513, "LIR 400mm LN-0113"},
        {57344, "Lorvane"},
        {57345, "Ready..."},
        {57347, "Could not find the beam! Align the laser."},
        {57349, "Waist is out of the measurement limits."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadString(c.id), std::optional<std::string>(c.text)) << c.id;
    }
    // An unknown id gives no value rather than an empty string: 0, the id just past the last lens
    // name, and a gap between two ids that exist.
    EXPECT_FALSE(LoadString(0).has_value());
    EXPECT_FALSE(LoadString(1514).has_value());
    EXPECT_FALSE(LoadString(57346).has_value());
}

// The texts that the record and the runs keep beside them are the string table's.
TEST(StringTableTest, LensNamesAndTheReturnHomesMessagesAgreeWithTheRecordAndTheRuns)
{
    EXPECT_EQ(LoadString(kStringBeamNotFound), std::optional<std::string>(kTextBeamNotFound));
    EXPECT_EQ(LoadString(kStringWaistOutOfLimits),
              std::optional<std::string>(kTextWaistOutOfLimits));
    EXPECT_EQ(LoadString(kStringIdleStatus), std::optional<std::string>(kStatusReady));
    std::vector<CLens> table;
    AppendLensTable(table, 200.0f);
    // The size is asserted first, as the loop below would pass on an empty table without checking
    // anything.
    ASSERT_EQ(table.size(), kLensCount);
    for (const CLens& lens : table) {
        // A lens's m_nID doubles as the string id of its name.
        EXPECT_EQ(LoadString(lens.m_nID), std::optional<std::string>(lens.m_strName)) << lens.m_nID;
    }
}

TEST(FormTemplateTest, FormSizeFontAndUniqueIds)
{
    const DialogTemplate& form = FormTemplate();
    EXPECT_EQ(form.id, 101);
    EXPECT_EQ(form.width, 675);
    EXPECT_EQ(form.height, 430);
    EXPECT_EQ(form.fontFace, "MS Sans Serif");
    EXPECT_EQ(form.fontPoints, 8);
    std::set<int> ids;
    int unnamed = 0;
    for (const ControlTemplate& c : form.controls) {
        // Unnamed controls share one id, so they are counted apart; in the set they would fail as
        // duplicates.
        if (c.id == kUnnamedControl) {
            ++unnamed;
        } else {
            EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        }
    }
    EXPECT_EQ(unnamed, 4); // "Laser Type:", "Operator:" and the two axis labels of the display
    // Four controls carry this id, yet Find returns null instead of picking one of them.
    EXPECT_EQ(form.Find(kUnnamedControl), nullptr);
    EXPECT_EQ(form.Find(4711), nullptr);
}

TEST(FormTemplateTest, FontsAndTheirControls)
{
    const struct {
        FormFont font;
        FontDescription description;
        std::size_t controls;
    } cases[] = {
        {FormFont::Title, {"MS Sans Serif", -16, 800, false}, 3},
        {FormFont::Result, {"MS Sans Serif", -18, 500, false}, 17},
        {FormFont::Symbol, {"Symbol", -24, 500, false}, 1},
        {FormFont::Scale, {"Arial", 13, 0, false}, 0},
        {FormFont::BeamInfo, {"MS Sans Serif", -14, 600, false}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormFontDescription(c.font), c.description) << c.description.face;
        EXPECT_EQ(FormFontControls(c.font).size(), c.controls) << c.description.face;
        for (int id : FormFontControls(c.font)) {
            EXPECT_NE(FormTemplate().Find(id), nullptr) << id;
        }
    }
    EXPECT_EQ(ProfileLabelFont(), (FontDescription{"MS Sans Serif", -12, 0, false}));
}

TEST(FormTemplateTest, DialogUnitsConvertToPixelsByTheFontsCharacterSize)
{
    // A 6 x 13 pixel average character: 1.5 pixels per horizontal unit, 1.625 per vertical.
    const struct {
        DialogRect rect;
        PixelRect pixels;
    } cases[] = {
        {{0, 0, 675, 430}, {0, 0, 1013, 699}},        // the whole form
        {{214, 280, 175, 117}, {321, 455, 263, 190}}, // X display
        {{215, 397, 175, 14}, {323, 645, 263, 23}},   // the strip below it
        {{-3, -5, 1, 1}, {-5, -8, 2, 2}},             // halves round away from zero
    };
    // Horizontal units are multiplied by 6 / 4 and vertical ones by 13 / 8. For the whole form,
    // 675 × 1.5 = 1012.5 becomes 1013 and 430 × 1.625 = 698.75 becomes 699; at the negative
    // corner, -3 × 1.5 = -4.5 becomes -5.
    for (const auto& c : cases) {
        EXPECT_EQ(DialogRectToPixels(c.rect, 6, 13), c.pixels) << c.rect.x;
    }
}

} // namespace
} // namespace zel
