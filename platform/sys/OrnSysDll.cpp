/*
 * Counts initialisations under a mutex, beside a flag that says the native table is set up. The
 * flag is set but not cleared here, so it stays true when the count falls back to zero.
 */
#include "platform/sys/OrnSysDll.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
std::uint32_t g_initCount = 0;
// Atomic because OrnNtdllIsTableInitialized and OrnNtdllForceInitialize use it without taking
// g_lock.
std::atomic<bool> g_tableReady{false};
std::int32_t g_injectedFailure = 0;
} // namespace

std::int32_t InternalInitializeOrnSysDll()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Tested before anything changes, so a failed call needs no matching destroy.
    if (g_injectedFailure < 0) {
        return g_injectedFailure;
    }
    g_tableReady.store(true);
    ++g_initCount;
    return 0;
}

void InternalDestroyOrnSysDll()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_initCount > 0) {
        --g_initCount;
    }
}

std::uint32_t OrnSysDllInitCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_initCount;
}

bool OrnNtdllIsTableInitialized()
{
    return g_tableReady.load();
}

std::int32_t OrnNtdllForceInitialize()
{
    g_tableReady.store(true);
    return 0;
}

void SetOrnSysDllInitFailureForTesting(std::int32_t code)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_injectedFailure = code;
}
