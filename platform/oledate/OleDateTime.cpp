/*
 * Converts between calendar fields and a double that counts days from 1899-12-30, with the time of
 * day as its fraction. The constructor and GetCurrentTime both go through SetDateTime, which
 * checks the fields and stores value and status together. In the other direction SplitValue rounds
 * the value to whole seconds, GetAsFields turns the day number into a date, and FormatLocale
 * builds its text from those fields. A value marked invalid or out of range yields an empty
 * optional.
 */
#include "platform/oledate/OleDateTime.h"

#include <clocale>
#include <cmath>
#include <ctime>
#include <locale.h>

namespace zel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year.
    y -= m <= 2 ? 1 : 0;
    // Division truncates towards zero, so the -399 makes it round down: year -1 falls in era -1
    // with yoe 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year does not
    // spill into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// Day 0 of the automation date, 1899-12-30, counted from 1970-01-01.
constexpr long kEpochOffset = -25569;

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Day number and seconds of the day of a value, rounded to the nearest second.
bool SplitValue(double dt, long& day, long& seconds)
{
    if (!std::isfinite(dt)) {
        return false;
    }
    const double whole = std::trunc(dt);
    const double fraction = std::fabs(dt - whole);
    // Checked before the cast to long; the extra day lets a value just below the minimum round up
    // into range, and the final test decides.
    if (whole < COleDateTime::kMinDate - 1 || whole > COleDateTime::kMaxDate + 1) {
        return false;
    }
    day = static_cast<long>(whole);
    seconds = std::lround(fraction * 86400.0);
    if (seconds >= 86400) {
        // Rounding forward past midnight lands on the next calendar day whatever the sign.
        seconds -= 86400;
        day += 1;
    }
    return day >= static_cast<long>(COleDateTime::kMinDate) &&
           day <= static_cast<long>(COleDateTime::kMaxDate);
}

} // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The month is tested before DaysInMonth, which uses it as an array index.
    const bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                    day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                    minute <= 59 && second >= 0 && second <= 59;
    if (!ok) {
        // Zero is itself a real date and time, midnight of 1899-12-30, so only the status tells a
        // refused date from it.
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    const long dayNumber =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        kEpochOffset;
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    // The fraction counts away from zero, also before day 0: 1899-12-29 06:00 is day -1 and time
    // 0.25, stored as -1.25. SplitValue undoes this by truncating and taking the absolute
    // fraction.
    m_dt = dayNumber >= 0 ? static_cast<double>(dayNumber) + time
                          : static_cast<double>(dayNumber) - time;
    m_status = valid;
    return 0;
}

std::optional<COleDateTime::Fields> COleDateTime::GetAsFields() const
{
    long dayNumber = 0;
    long seconds = 0;
    if (m_status != valid || !SplitValue(m_dt, dayNumber, seconds)) {
        return std::nullopt;
    }
    long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    const long unixDays = dayNumber + kEpochOffset;
    CivilFromDays(unixDays, y, m, d);
    Fields f;
    f.year = static_cast<int>(y);
    f.month = static_cast<int>(m);
    f.day = static_cast<int>(d);
    f.hour = static_cast<int>(seconds / 3600);
    f.minute = static_cast<int>(seconds / 60 % 60);
    f.second = static_cast<int>(seconds % 60);
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    f.dayOfWeek = static_cast<int>(((unixDays + 4) % 7 + 7) % 7) + 1;
    f.dayOfYear = static_cast<int>(unixDays - DaysFromCivil(y, 1, 1)) + 1;
    return f;
}

std::optional<std::string> COleDateTime::FormatLocale() const
{
    long dayNumber = 0;
    long seconds = 0;
    const std::optional<Fields> f = GetAsFields();
    if (!f || !SplitValue(m_dt, dayNumber, seconds)) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = f->year - 1900;
    tm.tm_mon = f->month - 1;
    tm.tm_mday = f->day;
    tm.tm_hour = f->hour;
    tm.tm_min = f->minute;
    tm.tm_sec = f->second;
    tm.tm_wday = f->dayOfWeek - 1;
    tm.tm_yday = f->dayOfYear - 1;
    tm.tm_isdst = -1;

    const char* format = "%x %X";
    // Day 0 stands for a time without a date and is tested first, so 0.0 prints as a time; 2.0
    // prints only the date and 2.25 both.
    if (dayNumber == 0) {
        format = "%X";
    } else if (seconds == 0) {
        format = "%x";
    }

    // The empty name selects the locale of the environment; a separate locale object leaves the
    // process-wide one unchanged.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) {
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    if (loc == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    char buffer[256];
    const std::size_t n = strftime_l(buffer, sizeof buffer, format, &tm, loc);
    freelocale(loc);
    // A zero count means no usable text, and the buffer's contents are then unspecified.
    if (n == 0) {
        return std::nullopt;
    }
    return std::string(buffer, n);
}

} // namespace zel
