/*
 * Builds the broken-down time by adding the tick count to a 1601 start date; the count comes
 * through the virtual GetTime, so overriding that alone redirects both readings.
 */
#include "base/threads/OrnSystemClock.h"

#include "platform/sys/OrnSysTime.h"

#include <limits>

OrnCode OrnSystemClock::GetTimeStruct(OrnTimeStruct& out)
{
    std::uint64_t now = 0;
    const OrnCode code = GetTime(now);
    if (OrnFailed(code)) {
        return code;
    }
    // A count of 2^63 or more would turn negative in the signed cast below.
    if (now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return rc::BadArgument;
    }
    OrnTimeStruct time; // 1601-01-01 00:00, a Monday
    time.dayOfWeek = OrnMonday;
    const std::int32_t status = OrnTimeStructApplyDifference(time, static_cast<std::int64_t>(now));
    if (status != 0) {
        return static_cast<OrnCode>(status);
    }
    // Assigned only after every check, so a failure leaves the caller's value unchanged.
    out = time;
    return rc::Ok;
}

OrnCode OrnSystemClock::GetTime(std::uint64_t& out)
{
    out = OrnGetSystemTime();
    return rc::Ok;
}
