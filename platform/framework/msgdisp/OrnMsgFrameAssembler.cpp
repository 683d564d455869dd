#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include "platform/framework/msgdisp/OrnMsgFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace ornmsg {
namespace {

// Buffers from this size on are mappings of their own: unmapping gives the
// pages back to the system at once. Below it, a busy connection's buffer
// (kept between reads) costs no mapping per read.
constexpr std::size_t kMapFrom = 128u * 1024u;
constexpr std::size_t kPage = 4096;
static_assert(FrameAssembler::kKeptBytes < kMapFrom);

} // namespace

FrameAssembler::~FrameAssembler() { Release(); }

void FrameAssembler::Release()
{
    if (m_data != nullptr) {
        if (m_mapped) {
            ::munmap(m_data, m_capacity);
        } else {
            std::free(m_data);
        }
    }
    m_data = nullptr;
    m_capacity = 0;
    m_mapped = false;
}

bool FrameAssembler::Replace(std::size_t capacity)
{
    const std::size_t left = m_size - m_used;
    const bool mapped = capacity >= kMapFrom;
    if (mapped) {
        capacity = (capacity + kPage - 1) / kPage * kPage;
    }
    void* p = mapped ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                     : std::malloc(capacity);
    if (p == (mapped ? MAP_FAILED : nullptr)) {
        return false;
    }
    if (left != 0) {
        std::memcpy(p, m_data + m_used, left);
    }
    Release();
    m_data = static_cast<std::uint8_t*>(p);
    m_capacity = capacity;
    m_mapped = mapped;
    m_size = left;
    m_used = 0;
    return true;
}

bool FrameAssembler::Reserve(std::size_t need)
{
    if (need <= m_capacity) {
        return true;
    }
    // Doubling keeps the copies few; a mapping's pages that are never
    // written cost nothing.
    const std::size_t want = std::min(std::max(need, m_capacity * 2), kMaxBuffered + kPage);
    if (m_mapped) {
        const std::size_t capacity = (want + kPage - 1) / kPage * kPage;
        void* p = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            return false;
        }
        m_data = static_cast<std::uint8_t*>(p);
        m_capacity = capacity;
        return true;
    }
    return Replace(want);
}

void FrameAssembler::Compact()
{
    if (m_used == 0) {
        return;
    }
    const std::size_t left = m_size - m_used;
    if (m_mapped && left < m_capacity / 4) {
        // A large frame was taken: its pages go back, what follows it moves.
        if (Replace(std::max(left * 2, kPage))) {
            return;
        }
    }
    std::memmove(m_data, m_data + m_used, left);
    m_size = left;
    m_used = 0;
}

bool FrameAssembler::Append(const std::uint8_t* data, std::size_t size)
{
    if (m_failed) {
        return false;
    }
    Compact();
    if (size > kMaxBuffered - m_size) {
        // More than a whole frame is waiting unread: the peer sends faster
        // than it can be served, or sends nonsense.
        m_failed = true;
        return false;
    }
    if (!Reserve(m_size + size)) {
        m_failed = true;
        return false;
    }
    if (size != 0) {
        std::memcpy(m_data + m_size, data, size);
    }
    m_size += size;
    return true;
}

bool FrameAssembler::Next(const std::uint8_t*& body, std::size_t& size)
{
    if (m_failed) {
        return false;
    }
    const std::size_t left = m_size - m_used;
    if (left == 0) {
        // Every frame was taken: nothing is held for an idle connection.
        m_size = m_used = 0;
        if (m_capacity > kKeptBytes) {
            Release();
        }
        return false;
    }
    if (left < 4) {
        return false;
    }
    const std::uint8_t* p = m_data + m_used;
    const std::uint32_t len = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // A length outside the bounds ends the stream before anything is read.
    if (len < 5 || len > kMaxFrameBody) {
        m_failed = true;
        return false;
    }
    if (left - 4 < len) {
        return false;
    }
    body = p + 4;
    size = len;
    m_used += 4 + std::size_t{len};
    return true;
}

} // namespace ornmsg
