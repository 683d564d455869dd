// bzip2 filter stream: compresses what is written and decompresses what is
// read, in the published bzip2 format, over an inner stream it does not own.
#pragma once

#include "base/streams/OrnStreamBase.h"
#include "platform/sys/OrnBZ2Context.h"

#include <cstdint>

class OrnBZ2StreamBase : public OrnSequentialStream {
public:
    void Release(const OrnAllocatorRef& allocator) override;
    // Decompresses into the buffer. With a count, returns as soon as any byte
    // came; the end gives 0xE001018B, compressed data cut short 0xE0010091 and
    // bytes after the end of the bzip2 stream 0xE0010090.
    [[nodiscard]] OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) override;
    // Compresses the bytes; output collects in the buffer until it is full or
    // the stream is closed.
    [[nodiscard]] OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override;
    // Writes the rest of a compressing stream and forgets the context; 0 when
    // already closed.
    [[nodiscard]] virtual OrnCode Close();

    bool IsOpen() const { return m_context != nullptr; }

    ~OrnBZ2StreamBase() override;

protected:
    OrnBZ2StreamBase() = default;

    OrnBZ2Context* m_context = nullptr;
    IOrnStream* m_inner = nullptr;
    bool m_compressing = false;
};

class OrnBZ2Stream final : public OrnBZ2StreamBase {
public:
    OrnBZ2Stream() = default;
    ~OrnBZ2Stream() override;
    OrnBZ2Stream(const OrnBZ2Stream&) = delete;
    OrnBZ2Stream& operator=(const OrnBZ2Stream&) = delete;

    // 0xE0010002 when already open, when the inner stream is this stream or
    // when the buffer size is 0.
    [[nodiscard]] virtual OrnCode Open(IOrnStream* inner, bool compress, std::uint64_t bufferSize,
                                       std::uint8_t blockSize);
};
