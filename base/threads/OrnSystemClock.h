// The system clock as an object, so that the components that read the time
// can be given a scripted clock in tests. Stateless; made through factories.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnTimeStruct.h"

#include <cstdint>

class OrnSystemClock {
public:
    OrnSystemClock() = default;
    virtual ~OrnSystemClock() = default;
    OrnSystemClock(const OrnSystemClock&) = delete;
    OrnSystemClock& operator=(const OrnSystemClock&) = delete;

    // Current UTC time, broken down.
    [[nodiscard]] virtual OrnCode GetTimeStruct(OrnTimeStruct& out);
    // Current UTC time in 100-ns units since 1601-01-01.
    [[nodiscard]] virtual OrnCode GetTime(std::uint64_t& out);
};
