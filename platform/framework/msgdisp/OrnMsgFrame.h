// Frames between dispatcher clients and the broker: a u32 little-endian body
// length (capped), then the body: u8 operation, u32 sequence number, fields.
// The reader checks every length and count against the bytes that remain.
#pragma once

#include "platform/framework/msgdisp/OrnMsgTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ornmsg {

// Largest frame body any reader accepts, from a peer or from the broker.
constexpr std::uint32_t kMaxFrameBody = 16u * 1024u * 1024u + 4096u;
// Body bytes of a Deliver besides its payload: operation, sequence number,
// address, sender id, option, payload length, stamp.
constexpr std::uint32_t kDeliverOverhead = 1 + 4 + 4 + 16 + 4 + 4 + 8;
// Largest payload of a block, the one limit of the whole path: its Deliver
// always fits kMaxFrameBody, so the broker never forwards a frame its
// recipient refuses. The sender's frame (30 bytes and its targets besides
// the payload) is held to kMaxFrameBody as well.
constexpr std::uint32_t kMaxPayload = kMaxFrameBody - kDeliverOverhead;
// Longest channel name, in UTF-16 code units.
constexpr std::uint32_t kMaxChannelName = 256;

enum class Op : std::uint8_t {
    // client to broker
    Hello = 1,
    Listen = 2,
    Unlisten = 3,
    Send = 4,
    List = 5,
    Addresses = 6,
    WatchEvents = 7,
    Post = 8, // a Send the broker does not answer
    // broker to client
    Reply = 20,
    Deliver = 21,
    Event = 22,
};

// Answers to Hello, Listen, Unlisten, Send and WatchEvents, every Deliver and
// every Event end with the channel's stamp (u32 low, u32 high): the stamp of
// its latest event when the broker wrote the frame.

// Hello kinds.
constexpr std::uint8_t kKindChannel = 1;
constexpr std::uint8_t kKindMonitor = 2;

class FrameWriter {
public:
    FrameWriter(Op op, std::uint32_t seq);
    void U8(std::uint8_t v);
    void U32(std::uint32_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Id(const Guid& g);
    void Bytes(const void* data, std::size_t size);
    // Body length filled in; the result is ready to write to the socket.
    const std::vector<std::uint8_t>& Finish();

private:
    std::vector<std::uint8_t> m_buf;
};

class FrameReader {
public:
    FrameReader(const std::uint8_t* data, std::size_t size) : m_p(data), m_left(size) {}
    bool U8(std::uint8_t& v);
    bool U32(std::uint32_t& v);
    bool I32(std::int32_t& v);
    bool Id(Guid& g);
    // A pointer to the next n bytes, consumed.
    bool Bytes(std::size_t n, const std::uint8_t*& p);
    // True when count items of itemSize bytes can still follow.
    bool Fits(std::uint32_t count, std::size_t itemSize) const
    {
        return itemSize == 0 || count <= m_left / itemSize;
    }
    std::size_t Left() const { return m_left; }

private:
    const std::uint8_t* m_p;
    std::size_t m_left;
};

// Blocking socket helpers. ReadFrame gives the body (without the length).
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadFrame(int fd, std::vector<std::uint8_t>& body);

// Reads a count and then that many ids; false when they do not fit.
bool ReadIdList(FrameReader& r, std::vector<Guid>& out);
// A count, then that many u32 addresses; false when they do not fit.
bool ReadAddresses(FrameReader& r, std::vector<std::uint32_t>& out);
// The channel's stamp at the end of a frame; 0 when the frame has none.
std::uint64_t TrailingStamp(const std::uint8_t* data, std::size_t size);

} // namespace ornmsg
