// Switches file-system redirection of a 32-bit process on 64-bit Windows off
// for a scope and restores it afterwards. The creator decides whether the
// guard is active (and supplies the system's switch); a 64-bit process, like
// every process here, gets an inactive guard.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/nt/NtStatus.h"

#include <cstdint>

class OrnWow64RedirectionGuard {
public:
    // The system's switch: `disable` 1 turns redirection off; the previous
    // value comes back in `previous`.
    using SwitchFn = NTSTATUS (*)(std::uint64_t disable, std::uint64_t* previous);

    OrnWow64RedirectionGuard(bool active, SwitchFn switchFn)
        : m_active(active && switchFn != nullptr), m_switch(switchFn)
    {
    }
    virtual ~OrnWow64RedirectionGuard();
    OrnWow64RedirectionGuard(const OrnWow64RedirectionGuard&) = delete;
    OrnWow64RedirectionGuard& operator=(const OrnWow64RedirectionGuard&) = delete;

    // 0xE0010054 when not active. A second call keeps the value saved by the
    // first.
    [[nodiscard]] virtual OrnCode DisableRedirection();
    virtual bool IsActive() const { return m_active; }

private:
    static constexpr std::uint64_t kNothingSaved = ~std::uint64_t{0};
    std::uint64_t m_saved = kNothingSaved;
    bool m_active;
    SwitchFn m_switch;
};
