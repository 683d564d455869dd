// The system library's bzip2 context over libbz2: one compressing or
// decompressing bzip2 stream with a buffer of its own for the side that
// faces the inner stream.
#pragma once

#include "platform/codes/OrnCodeList.h"

#include <cstdint>
#include <memory>

class OrnBZ2Context {
public:
    // Result values, named from the one list of result codes.
    static constexpr std::int32_t kOk = 0;
    static constexpr std::int32_t kStreamFinished = orncode::ShortRead;
    static constexpr std::int32_t kOutOfMemory = orncode::OutOfMemory;
    static constexpr std::int32_t kBadArgument = orncode::BadArgument;
    static constexpr std::int32_t kBadData = orncode::BadData;
    static constexpr std::int32_t kWrongState = orncode::WrongState;

    OrnBZ2Context();
    ~OrnBZ2Context();
    OrnBZ2Context(const OrnBZ2Context&) = delete;
    OrnBZ2Context& operator=(const OrnBZ2Context&) = delete;

    // Block size 1 to 9 when compressing. The buffer is at most 0xFFFFFFFF bytes.
    [[nodiscard]] std::int32_t Initialize(std::uint64_t bufferSize, bool compress, std::uint8_t blockSize);
    [[nodiscard]] std::int32_t Compress();
    // kStreamFinished once the whole stream has been produced, kOk while
    // output remains.
    [[nodiscard]] std::int32_t CompressFinish();
    // kOk, also when the end of the bzip2 stream was reached (EndOfStream).
    [[nodiscard]] std::int32_t Decompress();

    void SetNextIn(const std::uint8_t* next);
    const std::uint8_t* GetNextIn() const;
    void SetAvailIn(std::uint64_t avail);
    std::uint64_t GetAvailIn() const;
    void SetNextOut(std::uint8_t* next);
    std::uint8_t* GetNextOut() const;
    void SetAvailOut(std::uint64_t avail);
    std::uint64_t GetAvailOut() const;
    // The most that one step takes in or gives out.
    std::uint64_t GetMaxAvail() const { return 0x40000000; }
    std::uint8_t* GetBuffer() const { return m_buffer.get(); }
    std::uint64_t GetBufferSize() const { return m_bufferSize; }
    bool EndOfStream() const { return m_endOfStream; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint64_t m_bufferSize = 0;
    bool m_initialized = false;
    bool m_compress = false;
    bool m_endOfStream = false;
};
