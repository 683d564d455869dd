// ISO 8601 time stamps ("2020-03-15T08:05:09.5+02:00", "...Z", or a date
// alone) parsed into the system library's broken-down time.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnTimeStruct.h"

#include <cstdint>
#include <string_view>

// Parses without applying the zone; the zone's hours and minutes (both
// negative for "-") come back separately. Every malformed text gives
// 0xE0010045; `out` then holds what was built so far (the date part when the
// failure lies in the time).
[[nodiscard]] OrnCode ParseIsoDateTime(OrnTimeStruct& out, std::string_view text, std::int32_t& zoneHours,
                                       std::int32_t& zoneMinutes);

// Parses UTF-16 text (a length of all ones: up to the terminating zero) and
// applies the zone, so that `out` holds UTC.
[[nodiscard]] OrnCode ParseIsoDateTimeZone(OrnTimeStruct& out, const char16_t* text, std::uint64_t length);
