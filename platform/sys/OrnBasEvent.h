// Event of the system library.
#pragma once

#include "platform/sys/OrnBasWaitable.h"

#include <cstdint>

class OrnBasEvent : public OrnBasWaitable {
public:
    enum ResetType : std::uint32_t { ManualReset = 0, AutoReset = 1 };

    // Creates the event (a previous one is freed first). resetType 0: stays
    // set until Reset; 1: a successful wait consumes the signal.
    [[nodiscard]] std::int32_t Create(std::uint32_t resetType, bool initiallySignalled);
    [[nodiscard]] std::int32_t Set();
    [[nodiscard]] std::int32_t Reset();
    // ms -1: no limit. 0, 0xA0010004 on time-out, else a failure code.
    [[nodiscard]] std::int32_t Wait(std::int32_t ms) const { return WaitHandle(ms); }
};
