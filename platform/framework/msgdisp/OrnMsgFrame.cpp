/*
 * Builds, parses and transfers frames on a stream socket. A FrameWriter collects header and
 * fields, and Finish supplies the length before WriteAll sends the buffer. ReadFrame takes one
 * body off the socket, and a FrameReader walks such a body in place. A getter that fails consumes
 * nothing. Integers are assembled byte by byte, so the host's byte order does not matter, while
 * ids are copied as they lie in memory.
 */
#include "platform/framework/msgdisp/OrnMsgFrame.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace ornmsg {

FrameWriter::FrameWriter(Op op, std::uint32_t seq)
{
    m_buf.reserve(64);
    // Holds the place of the body length, which is unknown until Finish.
    U32(0);
    U8(static_cast<std::uint8_t>(op));
    U32(seq);
}

void FrameWriter::U8(std::uint8_t v) { m_buf.push_back(v); }

void FrameWriter::U32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        m_buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void FrameWriter::Id(const Guid& g) { Bytes(&g, sizeof g); }

void FrameWriter::Bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (size != 0) {
        m_buf.insert(m_buf.end(), p, p + size);
    }
}

const std::vector<std::uint8_t>& FrameWriter::Finish()
{
    // The length leaves out its own four bytes: a frame with one U32 field has 13 bytes buffered
    // and announces 9.
    const auto body = static_cast<std::uint32_t>(m_buf.size() - 4);
    for (int i = 0; i < 4; ++i) {
        m_buf[i] = static_cast<std::uint8_t>(body >> (8 * i));
    }
    return m_buf;
}

bool FrameReader::U8(std::uint8_t& v)
{
    if (m_left < 1) {
        return false;
    }
    v = *m_p++;
    --m_left;
    return true;
}

bool FrameReader::U32(std::uint32_t& v)
{
    if (m_left < 4) {
        return false;
    }
    // Each byte is widened first; as a promoted int, a high byte of 128 or more would be shifted
    // into the sign bit.
    v = static_cast<std::uint32_t>(m_p[0]) | (static_cast<std::uint32_t>(m_p[1]) << 8) |
        (static_cast<std::uint32_t>(m_p[2]) << 16) | (static_cast<std::uint32_t>(m_p[3]) << 24);
    m_p += 4;
    m_left -= 4;
    return true;
}

bool FrameReader::I32(std::int32_t& v)
{
    std::uint32_t u = 0;
    if (!U32(u)) {
        return false;
    }
    v = static_cast<std::int32_t>(u);
    return true;
}

bool FrameReader::Id(Guid& g)
{
    if (m_left < 16) {
        return false;
    }
    std::memcpy(&g, m_p, 16);
    m_p += 16;
    m_left -= 16;
    return true;
}

bool FrameReader::Bytes(std::size_t n, const std::uint8_t*& p)
{
    if (n > m_left) {
        return false;
    }
    // Points into the caller's buffer without copying, so that buffer must outlive the use of p.
    p = m_p;
    m_p += n;
    m_left -= n;
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE; a partial send
        // continues with the rest.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

static bool ReadExact(int fd, std::uint8_t* p, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed, which fails even between frames.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadFrame(int fd, std::vector<std::uint8_t>& body)
{
    std::uint8_t head[4];
    if (!ReadExact(fd, head, 4)) {
        return false;
    }
    const std::uint32_t len = static_cast<std::uint32_t>(head[0]) | (static_cast<std::uint32_t>(head[1]) << 8) |
                              (static_cast<std::uint32_t>(head[2]) << 16) |
                              (static_cast<std::uint32_t>(head[3]) << 24);
    // A length above the cap ends the connection before anything is allocated.
    if (len < 5 || len > kMaxFrameBody) {
        return false;
    }
    // At least 5 bytes here, so the operation and sequence number are present.
    body.resize(len);
    return ReadExact(fd, body.data(), len);
}

bool ReadIdList(FrameReader& r, std::vector<Guid>& out)
{
    std::uint32_t n = 0;
    // Fits bounds the count before resize allocates, and lets the loop ignore the results of Id.
    if (!r.U32(n) || !r.Fits(n, 16)) {
        return false;
    }
    out.resize(n);
    for (auto& g : out) {
        r.Id(g);
    }
    return true;
}

bool ReadAddresses(FrameReader& r, std::vector<std::uint32_t>& out)
{
    std::uint32_t n = 0;
    if (!r.U32(n) || !r.Fits(n, 4)) {
        return false;
    }
    out.resize(n);
    for (auto& a : out) {
        r.U32(a);
    }
    return true;
}

std::uint64_t TrailingStamp(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) {
        return 0;
    }
    // Counts back from the end, whatever fields precede it: low 5 and high 1 give 4294967301.
    FrameReader r(data + size - 8, 8);
    std::uint32_t lo = 0, hi = 0;
    r.U32(lo);
    r.U32(hi);
    return (std::uint64_t{hi} << 32) | lo;
}

} // namespace ornmsg
