// Sweeps an operation over failed allocations: the 1st, 2nd, 3rd...
// allocation of the calling thread fails in turn, through operator new (a
// bad_alloc, or null from the nothrow form) or through the process heap,
// until the operation runs without reaching the failing one. Allocations
// that the simulated machine (libornplatform) makes for itself never fail:
// it stands in for the operating system, whose memory is not the process's.
//
// AllocationFaults.cpp replaces operator new for the whole executable, so
// only the executables whose tests sweep link it (qev_allocationfaults);
// they are built for the ASan build, whose leak check shows what a failed
// attempt leaves behind, and never for the ThreadSanitizer build.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>
#include <functional>

enum class FailingAllocator { OperatorNew, ProcessHeap };

struct AllocationSweep {
    // Runs before each attempt with nothing failing: puts back the state
    // that the attempt starts from (optional).
    std::function<void()> setUp;
    // The operation under test; its allocations are the ones counted.
    std::function<OrnCode()> attempt;
    // Sees the code of each attempt that failed after an injected failure.
    std::function<void(OrnCode)> checkFailure;
    // Runs after an attempt that succeeded, also the last one (optional).
    std::function<void()> checkSuccess;
    // Every n up to everyUpTo fails in turn; beyond it only every stride-th,
    // so that a long operation stays cheap under the sanitizer.
    std::uint64_t everyUpTo = ~std::uint64_t{0};
    std::uint64_t stride = 1;
};

struct AllocationSweepOutcome {
    // Attempts that failed after an injected failure.
    std::uint64_t failures = 0;
    // Attempts that succeeded although an injected failure fired (a failure
    // the operation may absorb, such as an optional buffer).
    std::uint64_t absorbed = 0;
    // Allocations of the last attempt, which ran without a failure.
    std::uint64_t allocations = 0;
};

// Runs the sweep with GoogleTest checks: no exception leaves the attempt,
// the last attempt succeeds, and the sweep stops at the first attempt that
// broke a check (its n in the message).
AllocationSweepOutcome SweepAllocationFailures(FailingAllocator allocator, const AllocationSweep& sweep);
