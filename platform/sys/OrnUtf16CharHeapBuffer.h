// The system library's UTF-16 buffer on the process heap, into which some of
// its queries (process owner accounts, DLL search paths) write their text.
// The buffer keeps a zero unit after its size.
#pragma once

#include <cstdint>

class OrnUtf16CharHeapBuffer {
public:
    OrnUtf16CharHeapBuffer() = default;
    ~OrnUtf16CharHeapBuffer();
    OrnUtf16CharHeapBuffer(const OrnUtf16CharHeapBuffer&) = delete;
    OrnUtf16CharHeapBuffer& operator=(const OrnUtf16CharHeapBuffer&) = delete;

    // Makes the size n units (room is reserved as needed; new units are
    // zero). 0xE0010001 when memory runs out; the buffer is then unchanged.
    [[nodiscard]] std::int32_t Resize(std::uint64_t n);
    // Room for n units without changing the size.
    [[nodiscard]] std::int32_t ReserveElements(std::uint64_t n);
    // The units (null before anything was reserved).
    char16_t* GetBuffer() const { return m_data; }
    std::uint64_t GetSize() const { return m_size; }
    std::uint64_t GetCapacity() const { return m_capacity; }

private:
    char16_t* m_data = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_capacity = 0; // units, the terminator's not counted
};
