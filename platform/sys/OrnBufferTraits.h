// How the system library, the framework and the dispatcher library write into
// the program's own containers without allocating them: a static descriptor
// per container kind (resize, reserve, swap, capacity) and a writable
// reference {descriptor, target, data, length} that the writer fills through
// it. (Out-pointer references are base/OrnReceiverRef.h.)
#pragma once

#include <cstdint>

// {data pointer, length} as a descriptor fills it: units for text, elements
// for buffers.
struct OrnBufferView {
    void* data = nullptr;
    std::uint64_t length = 0;
};

// A buffer-traits descriptor. Its address is its kind: Swap compares it.
struct OrnBufferTraits {
    // 2 for the four-operation descriptors, 1 when only the first two exist.
    std::uint64_t version;
    // Resizes the target to n (text: n units plus a terminator; all ones means
    // up to the zero already stored) and fills the view.
    std::int32_t (*SetLength)(OrnBufferView* view, std::uint64_t n, void* target);
    // Makes room for n (text: plus the terminator) without changing the
    // length; data receives the storage.
    std::int32_t (*ReserveAndGetData)(void** data, std::uint64_t n, void* target);
    // Exchanges the storage of targetA (this descriptor's kind) and targetB;
    // 0xE0010054 unless traitsB is the same descriptor.
    std::int32_t (*Swap)(OrnBufferView* viewA, const OrnBufferTraits* traitsB, void* targetB,
                         OrnBufferView* viewB, void* targetA);
    // The capacity a writer may fill; growable receives 1 when SetLength can
    // grow the target.
    std::uint64_t (*GetCapacity)(std::uint32_t* growable, void* target);
};

// A writable reference to text: the descriptor, the target container, and the
// view of its current data (refreshed by every SetLength through it).
struct OrnMutableStringRefBase2 {
    const OrnBufferTraits* traits = nullptr;
    void* target = nullptr;
    OrnBufferView view;

    char16_t* WideData() const { return static_cast<char16_t*>(view.data); }
    char* NarrowData() const { return static_cast<char*>(view.data); }
    std::uint64_t Length() const { return view.length; }
    // Resizes through the descriptor; the view follows.
    [[nodiscard]] std::int32_t SetLength(std::uint64_t n) { return traits->SetLength(&view, n, target); }
};

// The same for element buffers (byte, 32-bit and GUID vectors).
struct OrnMutableBufferRef {
    const OrnBufferTraits* traits = nullptr;
    void* target = nullptr;
    OrnBufferView view;

    [[nodiscard]] std::int32_t SetLength(std::uint64_t n) { return traits->SetLength(&view, n, target); }
};

// Writers through a writable text reference (UTF-16 units). Each resizes the
// target through its descriptor and then copies; the descriptor's code is
// returned on failure. Source text may lie inside the target's own storage.

// n all ones is measured up to the zero (a null text gives 0).
[[nodiscard]] std::int32_t AssignToWideBuffer(OrnMutableStringRefBase2& reference, const char16_t* text,
                                              std::uint64_t n);
// The same with the pointer and count given as a view {text, length}.
[[nodiscard]] std::int32_t AssignViewToBuffer(OrnMutableStringRefBase2& reference, const char16_t* text,
                                              std::uint64_t length);
[[nodiscard]] std::int32_t AssignUnitsToBuffer(OrnMutableStringRefBase2& reference, const char16_t* text,
                                               std::uint64_t n);
// When the reference holds a non-empty text that ends in neither '/' nor '\',
// appends '\'; then appends the view's units.
[[nodiscard]] std::int32_t AppendPathComponent(OrnMutableStringRefBase2& reference, const char16_t* text,
                                               std::uint64_t length);
