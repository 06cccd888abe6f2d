#pragma once
// A point in time as automation dates store it: days since 1899-12-30 00:00 in a double, the
// fraction being the time of day, with a valid / invalid / null status. Converts to and from
// calendar fields and to text in the user's locale (C library locales only).
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

class COleDateTime {
public:
    // The numbers are those stored in the measurement file.
    enum DateTimeStatus : std::int32_t { valid = 0, invalid = 1, null = 2 };

    // Calendar fields; month 1-12, day 1-31, hour 0-23, minute and second 0-59, day of week
    // 1 = Sunday to 7 = Saturday, day of year 1-366 (the last two are filled on reading only).
    struct Fields {
        int year = 1899;
        int month = 12;
        int day = 30;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int dayOfWeek = 0;
        int dayOfYear = 0;
    };

    // Smallest and largest day numbers that have a calendar form (years 100 to 9999).
    static constexpr double kMinDate = -657434.0;
    static constexpr double kMaxDate = 2958465.99999999;

    COleDateTime() = default;
    COleDateTime(double dt) : m_dt(dt) {}
    // As SetDateTime.
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // Now, in local time, to the second.
    static COleDateTime GetCurrentTime();

    // Sets the value from calendar fields; on fields out of range (year outside 100-9999, a day
    // the month does not have, 24:00 and above) the status becomes invalid and the value 0.
    // Returns 0 on success, 1 on failure.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    void SetStatus(DateTimeStatus status) { m_status = status; }
    DateTimeStatus GetStatus() const { return m_status; }

    // Calendar fields of the value, rounded to the nearest second; for a negative value the
    // integer part is the day and the fraction counts the time of that day (-1.25 is
    // 1899-12-29 06:00). Empty when the status is not valid or the value has no calendar form.
    std::optional<Fields> GetAsFields() const;

    // The value as the locale shows it: date and time of day; a value with no time part shows
    // the date only and a value whose day part is 0 the time only. strftime formats "%x" and
    // "%X" in the locale of LC_TIME from the environment. Empty when the status is not valid
    // or the value has no calendar form.
    std::optional<std::string> FormatLocale() const;

    double m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

// The string id of the framework's text for an invalid date, and the text used when the string
// table has no such string.
inline constexpr std::uint32_t kInvalidDateTimeStringId = 0xD800;
inline constexpr const char* kInvalidDateTimeText = "Invalid DateTime";

} // namespace zel
