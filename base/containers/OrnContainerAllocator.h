// The one allocation point of the vectors and ordered maps: the non-throwing
// form of the global allocator, released with the array form of the
// deallocator. Tests can make the n-th allocation on their own thread fail to
// prove that every growth step keeps the old contents.
#pragma once

#include <cstddef>

// Null when memory runs out (or an injected failure is due).
void* OrnContainerAllocate(std::size_t bytes) noexcept;
void OrnContainerFree(void* block) noexcept;

// The n-th container allocation from now on, on the calling thread, fails
// (1 = the next one); 0 switches injection off.
void SetContainerAllocFailureForTesting(unsigned n) noexcept;
// Allocations made on the calling thread since the last call to this function.
unsigned TakeContainerAllocCountForTesting() noexcept;
