// Time conversions the cloud link stores as text: a broken-down UTC time to
// and from 100-ns units since 1601-01-01, and the stored form
// "YYYY-MM-DDThh:mm:ssZ". Pure functions; any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnTimeStruct.h"

#include <cstdint>
#include <string>

namespace cloudtime {

// 0xE0010002 for a field out of its range or a year before 1601.
[[nodiscard]] OrnCode ToTicks(const OrnTimeStruct& time, std::uint64_t& out);
// 0xE0010002 past the year 30827.
[[nodiscard]] OrnCode FromTicks(std::uint64_t ticks, OrnTimeStruct& out);
// "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d" followed by "Z".
std::u16string FormatUtc(const OrnTimeStruct& time);

constexpr std::uint64_t kTicksPerMs = 10000;
constexpr std::uint64_t kTicksPerHour = 36000000000ull;

} // namespace cloudtime
