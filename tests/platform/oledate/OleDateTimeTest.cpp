/*
 * Checks COleDateTime in both directions, from calendar fields to the double that counts days from
 * 1899-12-30 and back, along with its status, its locale text and the current time. Tables of
 * cases run through one loop per test. Negative values get cases of their own: the integer part,
 * cut towards zero, picks the day and the size of the fraction gives the time, so -1.25 is 06:00
 * on 1899-12-29.
 */
#include "platform/oledate/OleDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace zel {
namespace {

struct Moment {
    int year, month, day, hour, minute, second;
    double value;
};

// Calendar fields and their automation-date values, negative ones included: there the integer
// part is the day and the fraction still counts forward through that day.
const Moment kMoments[] = {
    {1899, 12, 30, 0, 0, 0, 0.0},
    {1899, 12, 31, 0, 0, 0, 1.0},
    {1900, 1, 1, 0, 0, 0, 2.0},
    {1899, 12, 30, 6, 0, 0, 0.25},
    {1899, 12, 29, 6, 0, 0, -1.25},
    {1899, 12, 28, 18, 0, 0, -2.75},
    {1800, 1, 1, 0, 0, 0, -36522.0},
    {2000, 1, 1, 12, 0, 0, 36526.5},
    {2024, 2, 29, 23, 59, 59, 45351.0 + 86399.0 / 86400.0},
    {100, 1, 1, 0, 0, 0, -657434.0},
    {9999, 12, 31, 0, 0, 0, 2958465.0},
};

TEST(OleDateTime, CalendarFieldsToValueAndBack)
{
    for (const Moment& m : kMoments) {
        SCOPED_TRACE(m.value);
        const COleDateTime date(m.year, m.month, m.day, m.hour, m.minute, m.second);
        EXPECT_EQ(date.GetStatus(), COleDateTime::valid);
        EXPECT_NEAR(date.m_dt, m.value, 1e-9);

        // Starts from the table's value and not from date, so an error in one direction cannot
        // cancel the same error in the other.
        const auto f = COleDateTime(m.value).GetAsFields();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->year, m.year);
        EXPECT_EQ(f->month, m.month);
        EXPECT_EQ(f->day, m.day);
        EXPECT_EQ(f->hour, m.hour);
        EXPECT_EQ(f->minute, m.minute);
        EXPECT_EQ(f->second, m.second);
    }
}

TEST(OleDateTime, WeekdayAndDayOfYear)
{
    // 2024-03-05 was a Tuesday, day 65 of a leap year.
    const auto f = COleDateTime(2024, 3, 5, 0, 0, 0).GetAsFields();
    ASSERT_TRUE(f.has_value());
    // Days count from Sunday as 1, so Tuesday is 3 and the Friday below is 6.
    EXPECT_EQ(f->dayOfWeek, 3);
    EXPECT_EQ(f->dayOfYear, 65);
    // 1899-12-29 was a Friday.
    EXPECT_EQ(COleDateTime(-1.5).GetAsFields()->dayOfWeek, 6);
}

TEST(OleDateTime, RoundsToTheNearestSecondAcrossMidnight)
{
    struct Case {
        double value;
        int day, hour, minute, second;
    };
    // Rounding must carry into the date: in the third case the fraction 0.9999999 is 86399.99
    // seconds, which becomes 86400 and moves the 29th to the 30th at 00:00:00.
    const Case cases[] = {
        {1.0 - 0.6 / 86400.0, 30, 23, 59, 59}, // 1899-12-30 23:59:59.4
        {1.0 - 0.2 / 86400.0, 31, 0, 0, 0},    // 23:59:59.8
        {-1.0 - 0.9999999, 30, 0, 0, 0},       // 1899-12-29 just before midnight
        {-0.5, 30, 12, 0, 0},                  // day 0 seen from below
    };
    for (const Case& c : cases) {
        const auto f = COleDateTime(c.value).GetAsFields();
        ASSERT_TRUE(f.has_value()) << c.value;
        EXPECT_EQ(f->day, c.day) << c.value;
        EXPECT_EQ(f->hour, c.hour) << c.value;
        EXPECT_EQ(f->minute, c.minute) << c.value;
        EXPECT_EQ(f->second, c.second) << c.value;
    }
}

TEST(OleDateTime, FieldsOutOfRangeGiveAnInvalidDate)
{
    const int bad[][6] = {
        {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}, {2023, 2, 29, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0}, {2024, 4, 31, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, -1},
    };
    for (const auto& b : bad) {
        // Begins as a valid date of 1.0, so the checks show that a refused call also wipes the
        // earlier value and status.
        COleDateTime date(1.0);
        EXPECT_EQ(date.SetDateTime(b[0], b[1], b[2], b[3], b[4], b[5]), 1);
        EXPECT_EQ(date.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(date.m_dt, 0.0);
        EXPECT_FALSE(date.GetAsFields().has_value());
    }
    EXPECT_EQ(COleDateTime(2024, 2, 29, 0, 0, 0).GetStatus(), COleDateTime::valid);
}

TEST(OleDateTime, ValuesWithNoCalendarForm)
{
    // The first two lie one day outside the range from year 100 to year 9999; the rest are not
    // finite or far too large.
    const double values[] = {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e300};
    for (const double v : values) {
        EXPECT_FALSE(COleDateTime(v).GetAsFields().has_value()) << v;
        EXPECT_FALSE(COleDateTime(v).FormatLocale().has_value()) << v;
    }
    // 5.0 would have a text of its own, so the missing text comes from the null status alone.
    COleDateTime null(5.0);
    null.SetStatus(COleDateTime::null);
    EXPECT_FALSE(null.FormatLocale().has_value());
}

TEST(OleDateTime, LocaleTextShowsOnlyThePartsThatAreThere)
{
    ::setenv("LC_ALL", "C", 1);
    struct Case {
        double value;
        const char* text;
    };
    // A zero day part drops the date and a zero fraction drops the time, but 0.0, which has
    // neither, shows 00:00:00. The day part of -0.75 is zero too, so it gives a time only.
    const Case cases[] = {
        {COleDateTime(2024, 3, 5, 14, 7, 9).m_dt, "03/05/24 14:07:09"},
        {COleDateTime(2024, 3, 5, 0, 0, 0).m_dt, "03/05/24"},
        {0.75, "18:00:00"},
        {0.0, "00:00:00"},
        {-0.75, "18:00:00"},
        {-1.25, "12/29/99 06:00:00"},
    };
    for (const Case& c : cases) {
        const auto text = COleDateTime(c.value).FormatLocale();
        ASSERT_TRUE(text.has_value()) << c.value;
        EXPECT_EQ(*text, c.text) << c.value;
    }
}

TEST(OleDateTime, CurrentTimeIsLocalToTheSecond)
{
    // The clock is read on both sides of the call, which bounds the result without assuming that
    // all three fall in the same second.
    const std::time_t before = std::time(nullptr);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
    const auto f = now.GetAsFields();
    ASSERT_TRUE(f.has_value());
    std::tm lo{};
    std::tm hi{};
    localtime_r(&before, &lo);
    localtime_r(&after, &hi);
    const auto seconds = [](const std::tm& t) {
        return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    };
    const int got = f->hour * 3600 + f->minute * 60 + f->second;
    // Seconds since midnight start again at 0 on a new day, so the comparison is skipped if
    // midnight passed between the two readings.
    if (lo.tm_mday == hi.tm_mday) {
        EXPECT_EQ(f->day, lo.tm_mday);
        EXPECT_EQ(f->year, lo.tm_year + 1900);
        EXPECT_GE(got, seconds(lo));
        EXPECT_LE(got, seconds(hi));
    }
    // Holds only if the value is a whole number of seconds.
    EXPECT_DOUBLE_EQ(std::round(now.m_dt * 86400.0), now.m_dt * 86400.0);
}

} // namespace
} // namespace zel
