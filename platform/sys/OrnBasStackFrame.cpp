#include "platform/sys/OrnBasStackFrame.h"

#include <pthread.h>

std::uint64_t OrnBasCurrentThreadStackBase() noexcept
{
    // Asking is costly for the main thread (glibc reads /proc/self/maps), and
    // a thread's stack never moves: remember it.
    thread_local std::uint64_t base = 0;
    if (base != 0) {
        return base;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return 0;
    }
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        base = reinterpret_cast<std::uint64_t>(low) + size;
    }
    pthread_attr_destroy(&attr);
    return base;
}
