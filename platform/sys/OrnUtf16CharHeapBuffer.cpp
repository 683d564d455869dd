/*
 * Grows a zero-terminated UTF-16 block on the process heap. Resize gets its room from
 * ReserveElements and then sets the size. Capacity leaves out the terminator, so a block is one
 * unit longer than the capacity says.
 */
#include "platform/sys/OrnUtf16CharHeapBuffer.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/nt/ProcessHeap.h"

#include <cstring>

namespace {
constexpr std::int32_t kOutOfMemory = orncode::OutOfMemory;
// Keeps every byte count far from overflow.
constexpr std::uint64_t kMaxUnits = std::uint64_t{1} << 60;
} // namespace

OrnUtf16CharHeapBuffer::~OrnUtf16CharHeapBuffer()
{
    RtlFreeHeap(RtlGetProcessHeap(), 0, m_data);
}

std::int32_t OrnUtf16CharHeapBuffer::ReserveElements(std::uint64_t n)
{
    // The null test makes even a first request for 0 units allocate, since the terminator needs a
    // place.
    if (m_data != nullptr && n <= m_capacity) {
        return 0;
    }
    if (n >= kMaxUnits) {
        return kOutOfMemory;
    }
    const std::size_t bytes = static_cast<std::size_t>(n + 1) * sizeof(char16_t);
    void* heap = RtlGetProcessHeap();
    void* block =
        m_data == nullptr ? RtlAllocateHeap(heap, 0, bytes) : RtlReAllocateHeap(heap, 0, m_data, bytes);
    // m_data is replaced only after this test, so on failure the buffer still holds its old block.
    if (block == nullptr) {
        return kOutOfMemory;
    }
    m_data = static_cast<char16_t*>(block);
    m_capacity = n;
    m_data[m_size] = 0;
    return 0;
}

std::int32_t OrnUtf16CharHeapBuffer::Resize(std::uint64_t n)
{
    const std::int32_t code = ReserveElements(n);
    if (OrnFailed(code)) {
        return code;
    }
    // Units past the old size may hold text from before a shrink, so they are cleared even when no
    // new memory was needed.
    if (n > m_size) {
        std::memset(m_data + m_size, 0, static_cast<std::size_t>(n - m_size) * sizeof(char16_t));
    }
    m_size = n;
    m_data[m_size] = 0;
    return 0;
}
