// The system library's broken-down time and its arithmetic.
#pragma once

#include <cstdint>

enum OrnMonth : std::uint32_t {
    OrnJanuary = 1,
    OrnFebruary,
    OrnMarch,
    OrnApril,
    OrnMay,
    OrnJune,
    OrnJuly,
    OrnAugust,
    OrnSeptember,
    OrnOctober,
    OrnNovember,
    OrnDecember,
};

enum OrnDayOfWeek : std::uint32_t {
    OrnSunday = 0,
    OrnMonday,
    OrnTuesday,
    OrnWednesday,
    OrnThursday,
    OrnFriday,
    OrnSaturday,
};

struct OrnTimeStruct {
    std::uint16_t year = 1601;
    OrnMonth month = OrnJanuary;
    OrnDayOfWeek dayOfWeek = OrnSunday;
    std::uint16_t day = 1;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
    std::uint16_t microseconds = 0;
    std::uint16_t nanoseconds = 0;

    OrnTimeStruct() = default;
    // The date at midnight; the day of week is taken as given, the fields are
    // not range-checked.
    OrnTimeStruct(std::uint16_t y, OrnMonth m, OrnDayOfWeek dow, std::uint16_t d)
        : year(y), month(m), dayOfWeek(dow), day(d)
    {
    }
};

// Moves the time by `difference` 100-ns units (negative: back). The result is
// normalised (carries into minutes, hours, days, months and years) and its
// day of week recomputed. Returns 0, or 0xE0010002 when a field is out of its
// range or the result falls outside the years 1601 to 30827.
[[nodiscard]] std::int32_t OrnTimeStructApplyDifference(OrnTimeStruct& time, std::int64_t difference);
