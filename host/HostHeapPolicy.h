// How the host process's main heap takes memory from the system. The plug-in
// builds the whole stored document on this heap while it starts, and on a
// host where each first touch of a 4 KiB page is expensive, those page
// faults are most of the start. The policy asks for the heap in large steps
// and marks it for transparent huge pages, so a 10 MB document faults in a
// handful of 2 MiB pages instead of thousands of small ones.
#pragma once

#include <cstddef>

class HostHeapPolicy {
public:
    struct Outcome {
        // The heap was grown by the reserve and marked for huge pages.
        bool advised = false;
        // Bytes of the main heap marked (0 when not advised).
        std::size_t advisedBytes = 0;
    };

    // Call once, early, on the main thread. Grows the main heap by at least
    // `reserveBytes` (address space only: pages are committed when touched)
    // and marks it for huge pages; buffers up to `largeBlockBytes` are taken
    // from that heap instead of separate mappings. Where the allocator or the
    // kernel offers none of this (another allocator, huge pages off) nothing
    // changes but the allocator's thresholds, and `advised` is false.
    static Outcome Apply(std::size_t reserveBytes, std::size_t largeBlockBytes);
};
