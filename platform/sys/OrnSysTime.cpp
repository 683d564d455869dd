/*
 * Reads the system clock and the tick count; the stamp keeps the low 32 bits, so it wraps after
 * about 49.7 days.
 */
#include "platform/sys/OrnSysTime.h"

#include "platform/nt/NtClock.h"

std::uint64_t OrnGetSystemTime()
{
    std::uint64_t now = 0;
    NtQuerySystemTime(&now);
    return now;
}

std::uint32_t OrnGetTimestamp()
{
    return static_cast<std::uint32_t>(GetTickCount64());
}
