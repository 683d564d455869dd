// Shared halves of the stream implementations: the positioned stream that
// builds Read, Write, Tell and Seek on ReadAt, WriteAt and GetSize, and the
// sequential stream of the filter streams, which offers only query, release,
// read and write.
#pragma once

#include "base/streams/IOrnStream.h"

class OrnPositionedStream : public IOrnStream {
public:
    // ReadAt at the position; success (also a short read) advances it by the
    // count read, or by the length when no count is asked.
    [[nodiscard]] OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) override;
    [[nodiscard]] OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override;
    [[nodiscard]] OrnCode Tell(std::int64_t* position) override;
    // Origin 0 sets, 1 adds, 2 adds to the size. A result below zero gives
    // 0xE0010051 and one that would pass the largest position 0xE0010002;
    // either way the position stays.
    [[nodiscard]] OrnCode Seek(std::int64_t offset, std::uint32_t origin) override;

    std::int64_t Position() const { return m_position; }

protected:
    std::int64_t m_position = 0;
};

// Filter streams: the random-access operations are not offered (0xE0010054).
class OrnSequentialStream : public IOrnStream {
public:
    [[nodiscard]] OrnCode Tell(std::int64_t* position) override;
    [[nodiscard]] OrnCode Seek(std::int64_t offset, std::uint32_t origin) override;
    [[nodiscard]] OrnCode GetSize(std::uint64_t* size) override;
    [[nodiscard]] OrnCode SetSize(std::uint64_t size) override;
    [[nodiscard]] OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                 std::uint64_t* read) override;
    [[nodiscard]] OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                  std::uint64_t* written) override;
    [[nodiscard]] OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                  bool readOnly) override;
    // Id 33 only.
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
};

// Adds two stream positions, failing instead of wrapping past INT64_MAX.
bool OrnAddPosition(std::int64_t position, std::uint64_t length, std::int64_t* end);
