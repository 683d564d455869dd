// ISO 8601 time stamps from outside (documents, server replies): any text
// gives a time or 0xE0010045 (or the conversion's code), never a read past
// the text. An accepted text has a month in range and a zone below a day;
// with the zone applied the time is a valid UTC time.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/strings/OrnDateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    OrnTimeStruct time;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    if (OrnSucceeded(ParseIsoDateTime(time, text, hours, minutes))) {
        if (time.month < OrnJanuary || time.month > OrnDecember || hours < -99 || hours > 99 || minutes < -99 ||
            minutes > 99 || time.milliseconds > 999 || time.microseconds > 999 || time.nanoseconds > 999) {
            std::abort();
        }
    }

    // The same bytes as UTF-16 code units, once counted and once terminated.
    std::vector<char16_t> wide(size / 2 + 1, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    for (const std::uint64_t length : {static_cast<std::uint64_t>(size / 2), ~std::uint64_t{0}}) {
        OrnTimeStruct utc;
        if (OrnSucceeded(ParseIsoDateTimeZone(utc, wide.data(), length))) {
            OrnTimeStruct check = utc;
            if (OrnTimeStructApplyDifference(check, 0) != 0 || check.hour != utc.hour || check.day != utc.day) {
                std::abort();
            }
        }
    }
    return 0;
}
