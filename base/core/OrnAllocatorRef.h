// Allocator references: objects that a caller placed in memory of its own
// are destroyed in place and their memory handed back to that caller.
#pragma once

#include <cstdint>

class IOrnAllocator {
public:
    virtual void* Allocate(std::uint64_t size, void* context) = 0;
    virtual void Free(void* object, void* context) = 0;

protected:
    ~IOrnAllocator() = default;
};

// Both fields null: the object deletes itself.
struct OrnAllocatorRef {
    IOrnAllocator* allocator = nullptr;
    void* context = nullptr;
};

// The release rule shared by every object that takes an allocator reference:
// without an allocator the deleting destructor runs; with one the destructor
// runs in place and the memory goes to the allocator's Free.
template <class T>
void OrnReleaseWithAllocator(T* object, const OrnAllocatorRef& allocator) noexcept
{
    if (allocator.allocator == nullptr) {
        delete object;
        return;
    }
    void* memory = dynamic_cast<void*>(object);
    object->~T();
    allocator.allocator->Free(memory, allocator.context);
}
