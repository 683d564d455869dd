// Cuts frames out of a byte stream that arrives in pieces, for the broker's
// non-blocking reader and the clients' readers. Memory grows only with the
// bytes that actually arrived, never with the length a header announces, so
// a peer that sends a large length and then nothing holds no more than it
// sent.
//
// Memory is given back as soon as it is not needed: a buffer larger than a
// read's worth is freed once every frame in it was taken, and large buffers
// are mapped from the system directly, so freeing them returns the pages at once whatever the process's
// heap keeps (a host may tune its heap never to give memory back).
//
// Owned by one connection and used by one thread at a time. Bad input (a
// length below the smallest body or above the cap) puts the assembler into a
// failed state that it never leaves; the connection is then dropped. So does
// running out of memory.
#pragma once

#include "platform/framework/msgdisp/OrnMsgFrame.h"

#include <cstddef>
#include <cstdint>

namespace ornmsg {

class FrameAssembler {
public:
    // Most bytes held at once: one whole frame unread plus one read's worth
    // of what follows it (callers append at most 64 KiB at a time).
    static constexpr std::size_t kMaxBuffered = std::size_t{kMaxFrameBody} + 4 + 128u * 1024u;
    // An emptied buffer up to this size (one read's worth and the head of a
    // frame) is kept for the next frames; a larger one is freed.
    static constexpr std::size_t kKeptBytes = 68u * 1024u;

    FrameAssembler() = default;
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    // Appends received bytes. False when the buffered bytes would exceed
    // what one frame may hold (the cap plus its header), or when memory ran
    // out.
    bool Append(const std::uint8_t* data, std::size_t size);

    // The next complete body, or false when none is complete yet (or the
    // stream failed). The pointer stays valid until the next Append or Next.
    bool Next(const std::uint8_t*& body, std::size_t& size);

    bool Failed() const { return m_failed; }
    // True while part of a frame has arrived and the rest has not.
    bool Partial() const { return m_used < m_size; }
    std::size_t Buffered() const { return m_size - m_used; }
    // Bytes of memory the assembler holds.
    std::size_t Held() const { return m_capacity; }

private:
    bool Reserve(std::size_t need);
    // Moves what is not taken yet into new storage of `capacity` bytes.
    bool Replace(std::size_t capacity);
    void Compact();
    void Release();

    std::uint8_t* m_data = nullptr;
    std::size_t m_capacity = 0;
    bool m_mapped = false;  // m_data is a mapping of its own, not heap memory
    std::size_t m_size = 0; // bytes in m_data
    std::size_t m_used = 0; // bytes of m_data already handed out
    bool m_failed = false;
};

} // namespace ornmsg
