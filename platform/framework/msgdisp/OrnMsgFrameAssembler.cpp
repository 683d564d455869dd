#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include "platform/framework/msgdisp/OrnMsgFrame.h"

namespace ornmsg {

void FrameAssembler::Compact()
{
    if (m_used == 0) {
        return;
    }
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_used));
    m_used = 0;
}

bool FrameAssembler::Append(const std::uint8_t* data, std::size_t size)
{
    if (m_failed) {
        return false;
    }
    Compact();
    if (size > kMaxBuffered - m_buf.size()) {
        // More than a whole frame is waiting unread: the peer sends faster
        // than it can be served, or sends nonsense.
        m_failed = true;
        return false;
    }
    m_buf.insert(m_buf.end(), data, data + size);
    return true;
}

bool FrameAssembler::Next(const std::uint8_t*& body, std::size_t& size)
{
    if (m_failed) {
        return false;
    }
    const std::size_t left = m_buf.size() - m_used;
    if (left < 4) {
        return false;
    }
    const std::uint8_t* p = m_buf.data() + m_used;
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
