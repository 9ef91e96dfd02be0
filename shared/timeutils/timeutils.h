// Calendar conversions between seconds since 1 January 1970 and broken-down
// dates, in unsigned 32-bit seconds. Leap years are the years divisible by 4
// (right from 1901 to 2099).
#pragma once

#include <stdint.h>

typedef struct _timeutils_struct_time_t {
    uint16_t tm_year;
    uint8_t tm_mon; // 1-12
    uint8_t tm_mday; // 1-31
    uint8_t tm_hour;
    uint8_t tm_min;
    uint8_t tm_sec;
    uint8_t tm_wday; // 0 = Monday ... 6 = Sunday
    uint16_t tm_yday; // 1-366
} timeutils_struct_time_t;

bool timeutils_is_leap_year(uint32_t year);
// Days in month (1-12) of year.
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
// Day of the year (1-366) of a date.
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday);

void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm);
uint32_t timeutils_seconds_since_1970(
    uint32_t year, uint32_t month, uint32_t mday, uint32_t hour, uint32_t minute, uint32_t second);
// Normalises out-of-range fields (seconds into minutes ... months into years,
// days across month ends) and converts; year must be 2000 or later.
uint32_t timeutils_mktime_1970(
    uint32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes, int32_t seconds);
