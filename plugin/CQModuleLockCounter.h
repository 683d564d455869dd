// Counts the plug-in objects alive: each one locks it once when it is made
// and unlocks it once when it is destroyed, so the host can tell whether the
// module may be unloaded. Not itself counted: the module's initialisation
// creates it and its finalisation destroys it.
#pragma once

#include "base/core/OrnInterface.h"

#include <atomic>
#include <cstdint>

class CQModuleLockCounter final : public IOrnInterface {
public:
    CQModuleLockCounter() noexcept = default;
    CQModuleLockCounter(const CQModuleLockCounter&) = delete;
    CQModuleLockCounter& operator=(const CQModuleLockCounter&) = delete;

    virtual void Lock() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    virtual void Unlock() noexcept { m_count.fetch_sub(1, std::memory_order_relaxed); }

    // A plain read: callers ask without any lock.
    std::uint32_t Count() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_count{0};
};
