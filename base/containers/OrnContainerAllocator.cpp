/*
 * Hands out and frees container memory, and lets a test make one chosen allocation fail.
 */
#include "base/containers/OrnContainerAllocator.h"

#include <new>

namespace {
// Per thread, so that a test's injection cannot hit another thread's work.
thread_local unsigned t_failCountdown = 0;
thread_local unsigned t_allocCount = 0;
} // namespace

void* OrnContainerAllocate(std::size_t bytes) noexcept
{
    // Set to 3, two calls pass and the third gives null; the countdown is then 0, which switches
    // injection off.
    if (t_failCountdown != 0 && --t_failCountdown == 0) {
        return nullptr;
    }
    // Injected failures are not counted.
    ++t_allocCount;
    return ::operator new[](bytes, std::nothrow);
}

void OrnContainerFree(void* block) noexcept
{
    ::operator delete[](block);
}

void SetContainerAllocFailureForTesting(unsigned n) noexcept
{
    t_failCountdown = n;
}

unsigned TakeContainerAllocCountForTesting() noexcept
{
    const unsigned count = t_allocCount;
    t_allocCount = 0;
    return count;
}
