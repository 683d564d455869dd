// Semaphore of the system library.
#pragma once

#include "platform/sys/OrnBasWaitable.h"

#include <cstdint>

class OrnBasSemaphore : public OrnBasWaitable {
public:
    // Creates the semaphore (a previous one is freed first).
    [[nodiscard]] std::int32_t Create(std::int32_t initialCount, std::int32_t maximumCount);
    // ms -1: no limit. A successful wait takes one count.
    [[nodiscard]] std::int32_t Wait(std::int32_t ms) const { return WaitHandle(ms); }
    // Adds count; a failure code, with nothing changed, beyond the maximum.
    [[nodiscard]] std::int32_t Release(std::int32_t count);
};
