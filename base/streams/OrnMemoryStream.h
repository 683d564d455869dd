// A stream over memory: an owned growable buffer (the mode of a new
// stream), a fixed caller buffer (possibly read-only), or a caller's
// growable buffer object. Payloads and wire records are built and parsed in
// it.
#pragma once

#include "base/streams/OrnStreamBase.h"
#include "platform/sys/IOrnBuffer.h"

#include <cstdint>
#include <vector>

class OrnMemoryStream : public OrnPositionedStream, public IOrnStreamState {
public:
    // Storage modes (flag bits 0-1) and flag bits.
    static constexpr std::uint32_t kModeFixed = 0;
    static constexpr std::uint32_t kModeOwned = 1;
    static constexpr std::uint32_t kModeBuffer = 2;
    static constexpr std::uint32_t kModeMask = 3;
    // Buffer mode only: delete the buffer object when the stream is reset.
    static constexpr std::uint32_t kFlagReleaseBuffer = 4;
    // Buffer mode only: Prepare asks the buffer object to reserve capacity.
    static constexpr std::uint32_t kFlagReserveOnPrepare = 8;
    static constexpr std::uint32_t kFlagReadOnly = 16;
    static constexpr std::uint16_t kStateTag = 7;

    OrnMemoryStream() = default;
    // Over a caller's read-only bytes, without copying them.
    OrnMemoryStream(const void* data, std::uint64_t size);
    // Over a caller's buffer object (see AttachBuffer).
    OrnMemoryStream(IOrnBuffer* buffer, std::uint32_t bufferFlags);
    ~OrnMemoryStream() override;
    OrnMemoryStream(const OrnMemoryStream&) = delete;
    OrnMemoryStream& operator=(const OrnMemoryStream&) = delete;

    // Back to owned, writable and empty; owned storage is freed, a buffer
    // object is deleted when kFlagReleaseBuffer was given.
    void Reset();
    // Empties the stream, then reserves `capacity` and takes `size` bytes
    // (not cleared). A fixed buffer or a buffer object stays the storage; a
    // fixed buffer refuses more than its capacity with 0xE0010181, a buffer
    // object's failure to grow is returned.
    [[nodiscard]] OrnCode Prepare(std::uint64_t capacity, std::uint64_t size);
    // Switch to a caller's writable buffer of `capacity` bytes, empty.
    void AttachFixedBuffer(void* buffer, std::uint64_t capacity);
    // Switch to a caller's read-only bytes.
    void AttachReadOnly(const void* data, std::uint64_t size);
    // Switch to a caller's buffer object; its current bytes become the
    // stream's contents and every growth goes through its Resize.
    // `bufferFlags`: kFlagReleaseBuffer and kFlagReserveOnPrepare.
    void AttachBuffer(IOrnBuffer* buffer, std::uint32_t bufferFlags);

    // IOrnStream
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    void Release(const OrnAllocatorRef& allocator) override;
    [[nodiscard]] OrnCode GetSize(std::uint64_t* size) override;
    [[nodiscard]] OrnCode SetSize(std::uint64_t size) override;
    [[nodiscard]] OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                 std::uint64_t* read) override;
    [[nodiscard]] OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                  std::uint64_t* written) override;
    [[nodiscard]] OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                  bool readOnly) override;

    // IOrnStreamState: u16 7, u64 count, the bytes.
    bool QueryState(std::uint32_t argument) override;
    [[nodiscard]] OrnCode SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;
    [[nodiscard]] OrnCode LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;

    std::uint8_t* Data() const { return m_data; }
    std::uint64_t Size() const { return m_size; }
    std::uint32_t Flags() const { return m_flags; }
    // Capacity of the owned storage (the fixed capacity in fixed mode, the
    // buffer object's size in buffer mode).
    std::uint64_t Capacity() const;

private:
    // Grows the owned storage to hold `size` bytes and points data at it.
    [[nodiscard]] OrnCode GrowOwned(std::uint64_t size);
    // Makes the storage of the current mode hold `size` bytes; on failure
    // the size and the contents stay as they were.
    [[nodiscard]] OrnCode SizeStorage(std::uint64_t size);

    std::uint32_t m_flags = kModeOwned;
    std::uint8_t* m_data = nullptr;
    std::uint64_t m_size = 0;
    std::vector<std::uint8_t> m_storage;
    std::uint64_t m_fixedCapacity = 0;
    IOrnBuffer* m_buffer = nullptr;
    bool m_loaded = false;
};
