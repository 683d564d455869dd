/*
 * Keeps a lock-protected count of environment set-ups, which InitializeEnvironment raises and
 * DestroyEnvironment lowers. Two test switches under the same lock make set-up fail before it
 * counts.
 */
#include "platform/machine/OrnEnvironment.h"

#include <mutex>
#include <new>

namespace OrnEnvironment {
namespace {
std::mutex g_lock;
std::uint32_t g_initCount = 0;
std::int32_t g_injectedFailure = 0;
bool g_injectedThrow = false;
} // namespace

std::int32_t InitializeEnvironment()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The injected code is checked before the injected exception, so it wins when both are set;
    // zero or a positive value injects nothing.
    if (g_injectedFailure < 0) {
        return g_injectedFailure;
    }
    if (g_injectedThrow) {
        throw std::bad_alloc();
    }
    ++g_initCount;
    return 0;
}

void DestroyEnvironment()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Without this test a surplus call would wrap the unsigned count to 4294967295.
    if (g_initCount > 0) {
        --g_initCount;
    }
}

std::uint32_t EnvironmentInitCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_initCount;
}

void SetEnvironmentInitFailureForTesting(std::int32_t code)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_injectedFailure = code;
}

void SetEnvironmentInitThrowForTesting(bool enabled)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_injectedThrow = enabled;
}

} // namespace OrnEnvironment
