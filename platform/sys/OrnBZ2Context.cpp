/*
 * Wraps one libbz2 stream, set up once by Initialize for either compressing or decompressing. The
 * caller points the stream at input and output through the setters, runs Compress or Decompress,
 * and reads the getters to see how far it got. Compression ends with CompressFinish, repeated
 * until it returns kStreamFinished. libbz2 results are mapped to the class's own codes, and the
 * destructor releases the library's state.
 */
#include "platform/sys/OrnBZ2Context.h"

#include <bzlib.h>

#include <new>

struct OrnBZ2Context::Stream {
    // The braces zero the structure. Its allocator pointers must be null for libbz2 to use malloc
    // and free.
    bz_stream bz{};
};

namespace {

std::int32_t FromBz(int bz)
{
    switch (bz) {
    case BZ_OK:
    case BZ_RUN_OK:
    case BZ_FLUSH_OK:
    case BZ_FINISH_OK:
        return OrnBZ2Context::kOk;
    case BZ_STREAM_END:
        return OrnBZ2Context::kStreamFinished;
    case BZ_MEM_ERROR:
        return OrnBZ2Context::kOutOfMemory;
    case BZ_PARAM_ERROR:
        return OrnBZ2Context::kBadArgument;
    case BZ_SEQUENCE_ERROR:
        return OrnBZ2Context::kWrongState;
    default:
        return OrnBZ2Context::kBadData; // data, magic and config errors
    }
}

} // namespace

OrnBZ2Context::OrnBZ2Context() = default;

OrnBZ2Context::~OrnBZ2Context()
{
    // The flag is set only after libbz2 has initialized the stream, so a failed Initialize leaves
    // nothing to end here. The mode selects the matching end call.
    if (m_initialized) {
        if (m_compress) {
            BZ2_bzCompressEnd(&m_stream->bz);
        } else {
            BZ2_bzDecompressEnd(&m_stream->bz);
        }
    }
}

std::int32_t OrnBZ2Context::Initialize(std::uint64_t bufferSize, bool compress, std::uint8_t blockSize)
{
    // The upper limit is what the 32-bit avail_out can hold. The block size is checked only for
    // compression, since decompression does not use it.
    if (m_initialized || bufferSize == 0 || bufferSize > 0xFFFFFFFFu ||
        (compress && (blockSize < 1 || blockSize > 9))) {
        return kBadArgument;
    }
    m_stream.reset(new (std::nothrow) Stream);
    m_buffer.reset(new (std::nothrow) std::uint8_t[bufferSize]);
    if (!m_stream || !m_buffer) {
        return kOutOfMemory;
    }
    const int bz = compress ? BZ2_bzCompressInit(&m_stream->bz, blockSize, 0, 0)
                            : BZ2_bzDecompressInit(&m_stream->bz, 0, 0);
    if (bz != BZ_OK) {
        return FromBz(bz);
    }
    m_bufferSize = bufferSize;
    m_initialized = true;
    m_compress = compress;
    if (compress) {
        // Compressed output collects in the buffer.
        m_stream->bz.next_out = reinterpret_cast<char*>(m_buffer.get());
        m_stream->bz.avail_out = static_cast<unsigned>(bufferSize);
    }
    return kOk;
}

std::int32_t OrnBZ2Context::Compress()
{
    if (!m_initialized || !m_compress) {
        return kWrongState;
    }
    // libbz2 reports a parameter error when a run makes no progress, so a call with no input and
    // no pending output gives kBadArgument.
    return FromBz(BZ2_bzCompress(&m_stream->bz, BZ_RUN));
}

std::int32_t OrnBZ2Context::CompressFinish()
{
    if (!m_initialized || !m_compress) {
        return kWrongState;
    }
    // kOk means that output is still pending: make room and call again. No new input may be added
    // between these calls, or libbz2 reports a sequence error.
    return FromBz(BZ2_bzCompress(&m_stream->bz, BZ_FINISH));
}

std::int32_t OrnBZ2Context::Decompress()
{
    if (!m_initialized || m_compress) {
        return kWrongState;
    }
    // Calls after the end succeed without reaching libbz2, which would reject them. Input behind
    // the end of the stream stays unread and is still counted by GetAvailIn.
    if (m_endOfStream) {
        return kOk;
    }
    const int bz = BZ2_bzDecompress(&m_stream->bz);
    if (bz == BZ_STREAM_END) {
        m_endOfStream = true;
        return kOk;
    }
    return FromBz(bz);
}

void OrnBZ2Context::SetNextIn(const std::uint8_t* next)
{
    // bz_stream declares its input pointer as non-const, but libbz2 only reads through it.
    // Initialize must have created the stream before this and the other accessors are used.
    m_stream->bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(next));
}
const std::uint8_t* OrnBZ2Context::GetNextIn() const
{
    return reinterpret_cast<const std::uint8_t*>(m_stream->bz.next_in);
}
void OrnBZ2Context::SetAvailIn(std::uint64_t avail)
{
    // A larger count is cut to GetMaxAvail(), so the caller has to supply the rest later.
    // SetAvailOut does the same for output.
    m_stream->bz.avail_in = static_cast<unsigned>(avail < GetMaxAvail() ? avail : GetMaxAvail());
}
std::uint64_t OrnBZ2Context::GetAvailIn() const
{
    return m_stream->bz.avail_in;
}
void OrnBZ2Context::SetNextOut(std::uint8_t* next)
{
    m_stream->bz.next_out = reinterpret_cast<char*>(next);
}
std::uint8_t* OrnBZ2Context::GetNextOut() const
{
    return reinterpret_cast<std::uint8_t*>(m_stream->bz.next_out);
}
void OrnBZ2Context::SetAvailOut(std::uint64_t avail)
{
    m_stream->bz.avail_out = static_cast<unsigned>(avail < GetMaxAvail() ? avail : GetMaxAvail());
}
std::uint64_t OrnBZ2Context::GetAvailOut() const
{
    return m_stream->bz.avail_out;
}
