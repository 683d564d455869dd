/*
 * Lets code that writes through buffer descriptors fill a caller's fixed array. Both descriptor
 * tables share one template, whose functions take the target pointer as a FixedBufferTarget; the
 * unit type decides where the terminator goes and how wide it is. ConvertToFixedBuffer wraps a
 * byte buffer in such a target and passes it with its descriptor to the wide-to-narrow conversion.
 */
#include "base/containers/FixedBufferTraits.h"

#include "base/strings/OrnTextConversion.h"

namespace {

template <class Unit>
struct FixedOps {
    static std::int32_t SetLength(OrnBufferView* view, std::uint64_t n, void* target)
    {
        auto& fixed = *static_cast<FixedBufferTarget*>(target);
        // The terminator needs a unit of its own: capacity 8 takes at most 7 units, with the zero
        // at index 7.
        if (n >= fixed.capacity) {
            return rc::BufferTooSmall;
        }
        if (fixed.length != nullptr) {
            *fixed.length = n;
        }
        static_cast<Unit*>(fixed.data)[n] = 0;
        if (view != nullptr) {
            view->data = fixed.data;
            view->length = n;
        }
        return rc::Ok;
    }

    static std::int32_t ReserveAndGetData(void** data, std::uint64_t n, void* target)
    {
        auto& fixed = *static_cast<FixedBufferTarget*>(target);
        // No room is added for a terminator here: capacity 8 grants 8.
        if (fixed.capacity < n) {
            return rc::BufferTooSmall;
        }
        if (data != nullptr) {
            *data = fixed.data;
        }
        return rc::Ok;
    }

    static std::int32_t Swap(OrnBufferView*, const OrnBufferTraits*, void*, OrnBufferView*, void*)
    {
        return rc::IncompatibleBuffer;
    }

    static std::uint64_t GetCapacity(std::uint32_t* growable, void* target)
    {
        const auto& fixed = *static_cast<const FixedBufferTarget*>(target);
        if (growable != nullptr) {
            *growable = 0;
        }
        // Without the test for 0 the unsigned subtraction would wrap to the largest value.
        return fixed.capacity == 0 ? 0 : fixed.capacity - 1;
    }
};

} // namespace

const OrnBufferTraits FixedWideBufferTraits = {2, &FixedOps<char16_t>::SetLength,
                                               &FixedOps<char16_t>::ReserveAndGetData,
                                               &FixedOps<char16_t>::Swap, &FixedOps<char16_t>::GetCapacity};

const OrnBufferTraits FixedByteBufferTraits = {2, &FixedOps<char>::SetLength,
                                               &FixedOps<char>::ReserveAndGetData, &FixedOps<char>::Swap,
                                               &FixedOps<char>::GetCapacity};

OrnCode ConvertToFixedBuffer(char* buffer, std::uint64_t size, const char16_t* text, std::uint32_t kind,
                             void* /*reserved*/, std::int64_t length)
{
    static char emptyTarget[1] = {0}; // capacity 0: never written
    std::uint64_t written = 0;
    FixedBufferTarget target{emptyTarget, 0, &written};
    // A null buffer counts as size 0: the capacity stays 0, so SetLength refuses every length,
    // even 0.
    if (size != 0 && buffer != nullptr) {
        buffer[0] = 0;
        target.data = buffer;
        target.capacity = size;
    }
    // The cast turns a length of -1 into all ones.
    const OrnWideStringRef view = OrnWideStringRef::FromPointer(text, static_cast<std::uint64_t>(length));
    OrnMutableStringRefBase2 reference{&FixedByteBufferTraits, &target, OrnBufferView{target.data, 0}};
    return ConvertWideToNarrowRef(kind, reference, view);
}
