#include "tests/common/AllocationFaults.h"

#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// The replacements pair operator new with malloc and operator delete with
// free throughout; GCC cannot see that across inlined call sites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Allocations of this thread left before the next one fails; negative:
// never fail (other threads never fail: their counters stay negative).
thread_local long long g_allocationsLeft = -1;
thread_local bool g_fired = false;
thread_local std::uint64_t g_counted = 0;
// Where the failed allocation was made, for the message when an exception
// escapes (backtrace allocates with malloc only, never through operator new).
thread_local void* g_failedAt[48];
thread_local int g_failedAtDepth = 0;

// Whether the simulated machine (libornplatform) asked for the allocation,
// for itself: the first caller outside the C++ library decides. The machine
// stands in for the operating system and the maker's libraries, whose own
// memory is not the process's heap; their failures reach the system as
// their codes, which the machine's own tests cover. What the system asks of
// the machine's process heap does fail (FailingAllocator::ProcessHeap).
bool AskedByTheMachine(void* const* frames, int depth, void* caller)
{
    int i = 0;
    while (i < depth && frames[i] != caller) {
        ++i;
    }
    for (; i < depth; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
            return false;
        }
        if (std::strstr(info.dli_fname, "libstdc++") == nullptr) {
            return std::strstr(info.dli_fname, "libornplatform") != nullptr;
        }
    }
    return false;
}

bool ShouldFail(void* caller)
{
    if (g_allocationsLeft < 0) {
        return false;
    }
    ++g_counted;
    if (g_allocationsLeft == 0) {
        g_failedAtDepth = backtrace(g_failedAt, 48);
        if (AskedByTheMachine(g_failedAt, g_failedAtDepth, caller)) {
            return false; // the next allocation fails instead
        }
        g_allocationsLeft = -1;
        g_fired = true;
        return true;
    }
    --g_allocationsLeft;
    return false;
}

} // namespace

void* operator new(std::size_t size)
{
    if (ShouldFail(__builtin_return_address(0))) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (ShouldFail(__builtin_return_address(0))) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

// Arms one failure of the chosen allocator and tells afterwards whether it
// fired and how many allocations were counted.
class Injector {
public:
    explicit Injector(FailingAllocator allocator) : m_allocator(allocator) {}

    void FailNth(std::uint64_t n)
    {
        if (m_allocator == FailingAllocator::OperatorNew) {
            g_counted = 0;
            g_fired = false;
            g_failedAtDepth = 0;
            g_allocationsLeft = static_cast<long long>(n - 1);
        } else {
            m_start = m_heap.Allocations();
            m_heap.FailNthAllocation(n);
        }
    }

    // Switches the failure off; true when it fired.
    bool Disarm(std::uint64_t& counted)
    {
        if (m_allocator == FailingAllocator::OperatorNew) {
            g_allocationsLeft = -1;
            counted = g_counted;
            return g_fired;
        }
        const bool fired = m_heap.Fired();
        counted = m_heap.Allocations() - m_start;
        m_heap.FailNthAllocation(0);
        return fired;
    }

private:
    FailingAllocator m_allocator;
    ProcessHeapFaults m_heap;
    std::uint64_t m_start = 0;
};

// Where operator new failed last (resolve the addresses with addr2line).
std::string FailedAllocationSite(FailingAllocator allocator)
{
    if (allocator != FailingAllocator::OperatorNew) {
        return {};
    }
    std::string where = "; the failed allocation was made at:";
    char** symbols = backtrace_symbols(g_failedAt, g_failedAtDepth);
    for (int i = 0; symbols != nullptr && i < g_failedAtDepth; ++i) {
        where += std::string("\n  ") + symbols[i];
    }
    std::free(symbols);
    return where;
}

} // namespace

AllocationSweepOutcome SweepAllocationFailures(FailingAllocator allocator, const AllocationSweep& sweep)
{
    {
        void* warm[1];
        backtrace(warm, 1); // its first call loads the unwinder, which allocates
    }
    AllocationSweepOutcome outcome;
    const char* name = allocator == FailingAllocator::OperatorNew ? "operator new" : "the process heap";
    Injector injector(allocator);
    for (std::uint64_t n = 1;; n += n < sweep.everyUpTo ? 1 : sweep.stride) {
        if (sweep.setUp) {
            sweep.setUp();
        }
        const bool failedBefore = ::testing::Test::HasFailure();
        injector.FailNth(n);
        OrnCode result = rc::Ok;
        bool threw = false;
        try {
            result = sweep.attempt();
        } catch (...) {
            threw = true;
        }
        std::uint64_t counted = 0;
        const bool fired = injector.Disarm(counted);
        SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << name << " failing");
        if (threw) {
            ADD_FAILURE() << "an exception left the operation" << FailedAllocationSite(allocator);
            return outcome;
        }
        if (!fired) {
            EXPECT_TRUE(OrnSucceeded(result)) << "fails without an injected failure: " << std::hex << result;
            outcome.allocations = counted;
            if (sweep.checkSuccess) {
                sweep.checkSuccess();
            }
            return outcome;
        }
        if (OrnFailed(result)) {
            ++outcome.failures;
            sweep.checkFailure(result);
        } else {
            ++outcome.absorbed;
            if (sweep.checkSuccess) {
                sweep.checkSuccess();
            }
        }
        if (!failedBefore && ::testing::Test::HasFailure()) {
            ADD_FAILURE() << "the attempt above broke a check" << FailedAllocationSite(allocator);
            return outcome; // one broken attempt says enough
        }
    }
}
