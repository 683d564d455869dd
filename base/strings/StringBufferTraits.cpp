/*
 * Adapts the two string classes and the heap buffer to tables of plain functions, so that foreign
 * code can resize and fill them through an untyped target pointer. A reference pairs a descriptor
 * with its target and a view of the current text. Each callback casts the target back to the type
 * its descriptor stands for, so the two must never be mixed.
 */
#include "base/strings/StringBufferTraits.h"

#include <type_traits>
#include <utility>

namespace {

// Self is the descriptor's own address: a Swap partner must carry the same.
template <class S, const OrnBufferTraits* Self>
struct StringTraitsOps {
    using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<S&>().StorageBegin())>>;

    static void Fill(OrnBufferView* view, S& s)
    {
        if (view == nullptr) {
            return;
        }
        // Writers never write through the view of an empty string, so the
        // static empty text may stand there.
        view->data = s.IsEmpty() ? const_cast<Unit*>(OrnEmptyText<Unit>()) : s.StorageBegin();
        view->length = s.Length();
    }

    static std::int32_t SetLength(OrnBufferView* view, std::uint64_t n, void* target)
    {
        S& s = *static_cast<S*>(target);
        const OrnCode code = s.SetLength(n);
        if (OrnFailed(code)) {
            return code;
        }
        // The data pointer is read again after the resize, because growth can move the text from
        // the object to the heap. On failure the view keeps its old content.
        if (view != nullptr) {
            view->data = s.StorageBegin();
            view->length = s.Length();
        }
        return rc::Ok;
    }

    static std::int32_t ReserveAndGetData(void** data, std::uint64_t n, void* target)
    {
        S& s = *static_cast<S*>(target);
        // With n all ones, n + 1 would wrap to 0 and reserve nothing; the value below it would ask
        // for all ones units. Both are refused before the addition.
        if (n >= kOrnAllOnes - 1) {
            return rc::OutOfMemory;
        }
        const OrnCode code = s.Reserve(n + 1, true);
        if (OrnFailed(code)) {
            return code;
        }
        if (data != nullptr) {
            *data = s.StorageBegin();
        }
        return rc::Ok;
    }

    static std::int32_t Swap(OrnBufferView* viewA, const OrnBufferTraits* traitsB, void* targetB,
                             OrnBufferView* viewB, void* targetA)
    {
        // The cast of targetB below is valid only when both sides share this descriptor, so the
        // check must come first.
        if (traitsB != Self) {
            return rc::IncompatibleBuffer;
        }
        S& a = *static_cast<S*>(targetA);
        S& b = *static_cast<S*>(targetB);
        S::SwapStorage(a, b);
        // Both views are rebuilt even though only storage was exchanged: short texts live inside
        // the objects, so the old pointers may now show the other string's text.
        Fill(viewA, a);
        Fill(viewB, b);
        return rc::Ok;
    }

    static std::uint64_t GetCapacity(std::uint32_t* growable, void* target)
    {
        const S& s = *static_cast<const S*>(target);
        if (growable != nullptr) {
            *growable = 1;
        }
        const std::uint64_t capacity = s.Capacity();
        // A capacity of 17 reports 16, 18 reports 17 and 32 reports 31.
        return capacity <= 17 ? 16 : capacity - 1;
    }

    static OrnMutableStringRefBase2 MakeRef(S& s)
    {
        // The reference only points at the string, which must therefore outlive it.
        return {Self, &s, OrnBufferView{s.StorageBegin(), s.Length()}};
    }
};

std::int32_t HeapBufferSetLength(OrnBufferView* view, std::uint64_t n, void* target)
{
    auto& buffer = *static_cast<OrnUtf16CharHeapBuffer*>(target);
    const std::int32_t code = buffer.Resize(n);
    if (OrnFailed(code)) {
        return code;
    }
    if (view != nullptr) {
        view->data = buffer.GetBuffer();
        view->length = buffer.GetSize();
    }
    return 0;
}

std::int32_t HeapBufferReserveAndGetData(void** data, std::uint64_t n, void* target)
{
    auto& buffer = *static_cast<OrnUtf16CharHeapBuffer*>(target);
    // Passes n on as it is, whereas the string version adds one unit for the terminator.
    const std::int32_t code = buffer.ReserveElements(n);
    if (OrnFailed(code)) {
        return code;
    }
    if (data != nullptr) {
        *data = buffer.GetBuffer();
    }
    return 0;
}

} // namespace

namespace {
using WideOps = StringTraitsOps<OrnWideString, &WideStringBufferTraits>;
using NarrowOps = StringTraitsOps<OrnNarrowString, &NarrowStringBufferTraits>;
} // namespace

const OrnBufferTraits WideStringBufferTraits = {2, &WideOps::SetLength, &WideOps::ReserveAndGetData,
                                                &WideOps::Swap, &WideOps::GetCapacity};

const OrnBufferTraits NarrowStringBufferTraits = {2, &NarrowOps::SetLength, &NarrowOps::ReserveAndGetData,
                                                  &NarrowOps::Swap, &NarrowOps::GetCapacity};

// Version 1 has no Swap or GetCapacity, hence the two null slots.
const OrnBufferTraits Utf16HeapBufferTraits = {1, &HeapBufferSetLength, &HeapBufferReserveAndGetData, nullptr,
                                               nullptr};

OrnMutableStringRefBase2 MakeMutableStringRef(OrnWideString& target)
{
    return WideOps::MakeRef(target);
}

OrnMutableStringRefBase2 MakeMutableStringRef(OrnNarrowString& target)
{
    return NarrowOps::MakeRef(target);
}

OrnMutableStringRefBase2 MakeMutableStringRef(OrnUtf16CharHeapBuffer& target)
{
    return {&Utf16HeapBufferTraits, &target, OrnBufferView{target.GetBuffer(), target.GetSize()}};
}
