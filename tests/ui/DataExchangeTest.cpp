/*
 * Checks how form numbers are turned into text and back, and how a whole set of form values moves
 * between a ControlModel and a BoundFields. Tables of literal cases go through the formatting and
 * parsing functions first, without a form. The fixture tests then show the fields in the model,
 * type or click as a user would, take the values back and look at the fields, the focus and the
 * messages recorded by the sink. Showing comes before typing, because it rewrites the edits from
 * the fields.
 */
#include "ui/DataExchange.h"
#include "platform/core/MessageSink.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <gtest/gtest.h>

#include <clocale>

namespace zel {
namespace {

using namespace form;

// The float 12.35f widens to a double slightly above 12.35, and rounding to six digits hides that.
// 1234567 has one digit too many, so it changes to an exponent.
TEST(ExchangeNumberTest, ShownWithSixSignificantDigits)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {633.0, "633"},
        {10.0, "10"},
        {0.0, "0"},
        {12.35f, "12.35"},
        {0.1234567, "0.123457"},
        {1234567.0, "1.23457e+06"},
        {-0.5, "-0.5"},
        {1e-7, "1e-07"},
        {200.0f, "200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatExchangeNumber(c.value), c.text) << c.value;
    }
}

// Leading blanks and tabs are skipped, but the number must then run to the end of the text, so "12
// " is refused while "  12.5" is taken. The accepted values are exact in a float, which allows the
// plain equality check.
TEST(ExchangeNumberTest, OnlyAWholeNumberIsTakenBack)
{
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"633", 633.0f},
        {"  12.5", 12.5f},
        {"\t-3", -3.0f},
        {"+4", 4.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"2.5E-1", 0.25f},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12 ", std::nullopt},
        {"12abc", std::nullopt},
        {"1e", std::nullopt},
        {"1,5", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e39", std::nullopt}, // beyond a float
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseExchangeNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// The end counts from the start of the text, skipped blanks included: " 7 mm" gives 2. With no
// number it is 0 even after blanks, which tells an empty text from a real zero. An exponent
// without digits is left unread, so "1e" ends at 1.
TEST(ExchangeNumberTest, LeadingNumberReportsWhereItEnds)
{
    const struct {
        const char* text;
        double value;
        std::size_t end;
    } cases[] = {
        {"12.346", 12.346, 6}, {" 7 mm", 7.0, 2}, {"", 0.0, 0},      {"  ", 0.0, 0},
        {"x1", 0.0, 0},        {"1e", 1.0, 1},    {"-0.5", -0.5, 4},
    };
    for (const auto& c : cases) {
        const LeadingNumber n = ScanLeadingNumber(c.text);
        EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.end, c.end) << c.text;
    }
}

TEST(ExchangeNumberTest, TheDecimalPointDoesNotFollowTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the returned string.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(FormatExchangeNumber(12.5), "12.5");
    EXPECT_EQ(ParseExchangeNumber("12.5"), 12.5f);
    // The locale is process-wide and must be put back for later tests. The skip above needs no
    // restore, since both calls failed and changed nothing.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

class FieldExchangeTest : public ::testing::Test {
protected:
    ControlModel model{FormTemplate()};
    test::RecordingMessageSink sink;
    BoundFields fields;
};

TEST_F(FieldExchangeTest, ShowingAndTakingBackRoundTrips)
{
    fields.laserType = "HeNe";
    fields.operatorName = "Ana";
    fields.pulsedLaser = true;
    // The last argument gives the direction: false shows the fields in the model, true takes them
    // back.
    ASSERT_TRUE(DoDataExchange(model, fields, sink, false));
    EXPECT_EQ(model.Text(kWavelength), "633");
    EXPECT_EQ(model.Text(kPulseRate), "10");
    EXPECT_EQ(model.Text(kGoPosition), "0");
    EXPECT_EQ(model.Text(kLaserType), "HeNe");
    EXPECT_TRUE(model.IsChecked(kWaistMeasurement));
    EXPECT_TRUE(model.IsChecked(kPulsedLaser));
    EXPECT_FALSE(model.IsChecked(kUsePreviousSettings));

    model.Type(kWavelength, "1064");
    model.Type(kLaserLensDistance, " 25.5");
    model.Type(kOperator, "Bo");
    model.Click(kWaistMeasurement);
    ASSERT_TRUE(DoDataExchange(model, fields, sink, true));
    EXPECT_EQ(fields.wavelength, 1064.0f);
    EXPECT_EQ(fields.laserLensDistance, 25.5f);
    EXPECT_EQ(fields.operatorName, "Bo");
    EXPECT_FALSE(fields.waistMeasurement);
    EXPECT_TRUE(sink.entries.empty());
}

// A refused exchange stores nothing: the valid distance read before the bad wavelength is dropped
// as well, and the focus goes to the bad edit.
TEST_F(FieldExchangeTest, ARefusedNumberFailsTheWholeExchangeAndChangesNoField)
{
    ShowFields(model, fields);
    model.Type(kLaserLensDistance, "99"); // before the bad field in the exchange order
    model.Type(kOperator, "Bo");          // after it
    model.Type(kWavelength, "633nm");
    const BoundFields before = fields;
    EXPECT_FALSE(TakeFields(model, fields, sink));
    EXPECT_EQ(fields.laserLensDistance, before.laserLensDistance);
    EXPECT_EQ(fields.operatorName, before.operatorName);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].text, kNumberPrompt);
    EXPECT_EQ(sink.entries[0].type, unsigned{MB_ICONWARNING});
    EXPECT_EQ(model.Focus(), kWavelength);
}

TEST_F(FieldExchangeTest, TheGoPositionIsTheOnlyRangeCheckedField)
{
    ShowFields(model, fields);
    const struct {
        int id;
        const char* text;
        bool ok;
    } cases[] = {
        {kGoPosition, "500", true},   {kGoPosition, "0", true},  {kGoPosition, "500.01", false},
        {kGoPosition, "-0.5", false}, {kWavelength, "-5", true}, {kPulseRate, "100000", true},
    };
    for (const auto& c : cases) {
        // A fresh form for each case keeps one typed value from affecting the next.
        ControlModel m{FormTemplate()};
        BoundFields f;
        ShowFields(m, f);
        m.Type(c.id, c.text);
        sink.entries.clear();
        EXPECT_EQ(TakeFields(m, f, sink), c.ok) << c.id << " " << c.text;
        if (!c.ok) {
            ASSERT_EQ(sink.entries.size(), 1u);
            EXPECT_EQ(sink.entries[0].text, "Please enter a number between 0 and 500.");
            EXPECT_EQ(m.Focus(), c.id);
            EXPECT_EQ(f.goPosition, 0.0f);
        }
    }
}

TEST_F(FieldExchangeTest, ShowingOnlyTouchesEditsWhoseTextDiffers)
{
    ShowFields(model, fields);
    int changes = 0;
    // The handler is set after the first showing, so that filling the empty form is not counted.
    model.SetHandler(kWavelength, EventKind::TextChanged, [&](const ControlEvent&) {
        ++changes;
        return 0;
    });
    ShowFields(model, fields);
    EXPECT_EQ(changes, 0);
    fields.wavelength = 1064.0f;
    ShowFields(model, fields);
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace zel
