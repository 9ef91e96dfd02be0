// Calendar arithmetic for the time module and file time stamps.
#include "shared/timeutils/timeutils.h"

namespace {

// Days before each month in a common year (index 0 = January; 12 = the year).
constexpr uint16_t days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Month lengths of a year that starts on 1 March.
constexpr uint8_t days_in_march_year[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

constexpr uint32_t kSecondsPerDay = 86400;
// Days from 1 March 1968 (start of a four-year cycle) to 1 January 1970.
constexpr uint32_t kDaysFrom1968March = 671;
constexpr uint32_t kDaysPer4Years = 1461;

// Floor division and non-negative remainder.
int32_t floor_div(int32_t a, int32_t b) {
    // Division in C++ truncates towards zero, so -1 / 60 is 0 with remainder -1; the correction
    // makes the quotient -1, and floor_mod then gives 59.
    int32_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int32_t floor_mod(int32_t a, int32_t b) {
    return a - floor_div(a, b) * b;
}

} // namespace

bool timeutils_is_leap_year(uint32_t year) {
    return year % 4 == 0;
}

// month must be 1 to 12, as it indexes the table directly; entry 12 supplies the end of December.
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    uint32_t days = days_before_month[month] - days_before_month[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        days++;
    }
    return days;
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday) {
    uint32_t yday = days_before_month[month - 1] + mday;
    if (month >= 3 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

// Years are counted from 1 March, which puts the leap day at the very end of each four-year cycle,
// where it shifts no other date.
void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm) {
    uint32_t s = t % kSecondsPerDay;
    tm->tm_hour = (uint8_t)(s / 3600);
    tm->tm_min = (uint8_t)((s / 60) % 60);
    tm->tm_sec = (uint8_t)(s % 60);

    uint32_t days = t / kSecondsPerDay;
    // Day 0, 1 January 1970, was a Thursday, which is 3 when Monday is 0.
    tm->tm_wday = (uint8_t)((days + 3) % 7);

    uint32_t a = days + kDaysFrom1968March;
    uint32_t y = (a % kDaysPer4Years) / 365;
    // The last day of a cycle has index 1460, and 1460 / 365 is 4. Capped at 3 it leaves d = 365,
    // which the month loop turns into 29 February.
    if (y > 3) {
        y = 3;
    }
    uint32_t year = 1968 + y + 4 * (a / kDaysPer4Years);
    uint32_t d = (a % kDaysPer4Years) - 365 * y;

    uint32_t m = 0;
    while (d >= days_in_march_year[m]) {
        d -= days_in_march_year[m];
        m++;
    }
    uint32_t month = m + 3;
    // January and February close the March-based year (m is 10 or 11) but belong to the next
    // calendar year.
    if (month > 12) {
        month = m - 9;
        year++;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(d + 1);
    tm->tm_yday = (uint16_t)timeutils_year_day(year, month, tm->tm_mday);
}

uint32_t timeutils_seconds_since_1970(
    uint32_t year, uint32_t month, uint32_t mday, uint32_t hour, uint32_t minute, uint32_t second) {
    // The division counts the leap days of the finished years since 1970: 0 up to 1972, 1 from
    // 1973. The constant is 1970 * 365 + 1, so 1 January 1970 gives 0.
    uint32_t days = year * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, mday) - 719051;
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

uint32_t timeutils_mktime_1970(
    uint32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes, int32_t seconds) {
    // Carries go from the smallest unit upwards, and the month is brought into 1 to 12 before the
    // day loops look up month lengths. Month 0 becomes December of the year before.
    minutes += floor_div(seconds, 60);
    seconds = floor_mod(seconds, 60);
    hours += floor_div(minutes, 60);
    minutes = floor_mod(minutes, 60);
    mday += floor_div(hours, 24);
    hours = floor_mod(hours, 24);
    year += floor_div(month - 1, 12);
    month = floor_mod(month - 1, 12) + 1;

    while (mday <= 0) {
        // Step back first, then add that month's length: day 0 of March 2024 becomes 29 February.
        if (--month == 0) {
            month = 12;
            year--;
        }
        mday += (int32_t)timeutils_days_in_month(year, month);
    }
    while (mday > (int32_t)timeutils_days_in_month(year, month)) {
        mday -= (int32_t)timeutils_days_in_month(year, month);
        if (++month == 13) {
            month = 1;
            year++;
        }
    }
    return timeutils_seconds_since_1970(year, month, mday, hours, minutes, seconds);
}
