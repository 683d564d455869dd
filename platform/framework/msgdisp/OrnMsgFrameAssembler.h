// Cuts frames out of a byte stream that arrives in pieces, for the broker's
// non-blocking reader. Memory grows only with the bytes that actually
// arrived, never with the length a header announces, so a peer that sends a
// large length and then nothing holds no more than it sent.
//
// Owned by one connection and used by one thread at a time. Bad input (a
// length below the smallest body or above the cap) puts the assembler into a
// failed state that it never leaves; the connection is then dropped.
#pragma once

#include "platform/framework/msgdisp/OrnMsgFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ornmsg {

class FrameAssembler {
public:
    // Most bytes held at once: one whole frame unread plus one read's worth
    // of what follows it (callers append at most 64 KiB at a time).
    static constexpr std::size_t kMaxBuffered = std::size_t{kMaxFrameBody} + 4 + 128u * 1024u;

    // Appends received bytes. False when the buffered bytes would exceed
    // what one frame may hold (the cap plus its header).
    bool Append(const std::uint8_t* data, std::size_t size);

    // The next complete body, or false when none is complete yet (or the
    // stream failed). The pointer stays valid until the next Append or Next.
    bool Next(const std::uint8_t*& body, std::size_t& size);

    bool Failed() const { return m_failed; }
    // True while part of a frame has arrived and the rest has not.
    bool Partial() const { return m_used < m_buf.size(); }
    std::size_t Buffered() const { return m_buf.size() - m_used; }

private:
    void Compact();

    std::vector<std::uint8_t> m_buf;
    std::size_t m_used = 0; // bytes of m_buf already handed out
    bool m_failed = false;
};

} // namespace ornmsg
