// The four records of the request-routing layer, carried as opaque blocks on
// the dispatcher channel: a request, a reply list (collect mode), one
// handler's delivery (stream mode) and the acknowledgment of a call id.
// A block is a u32 version 1 followed by one record; integers little-endian,
// no padding. Each record starts with its 16-byte type tag.
#pragma once

#include "base/containers/OrnVectors.h"
#include "base/core/ResultCodes.h"
#include "platform/sys/Guid.h"

#include <cstddef>
#include <cstdint>

// Appends to a byte vector; the first failing write is returned.
class WireWriter {
public:
    explicit WireWriter(ByteVector& out) : m_out(out) {}
    [[nodiscard]] OrnCode Write(const void* data, std::size_t size);
    [[nodiscard]] OrnCode U8(std::uint8_t v) { return Write(&v, 1); }
    [[nodiscard]] OrnCode U32(std::uint32_t v);
    [[nodiscard]] OrnCode U64(std::uint64_t v);
    [[nodiscard]] OrnCode Block(const ByteVector& bytes);

private:
    ByteVector& m_out;
};

// Reads from caller bytes in place. A read that runs past the end reads
// nothing and gives 0xE001018B.
class WireReader {
public:
    WireReader(const void* data, std::size_t size) : m_p(static_cast<const std::uint8_t*>(data)), m_left(size) {}
    [[nodiscard]] OrnCode Read(void* out, std::size_t size);
    [[nodiscard]] OrnCode U8(std::uint8_t& v) { return Read(&v, 1); }
    [[nodiscard]] OrnCode U32(std::uint32_t& v);
    [[nodiscard]] OrnCode U64(std::uint64_t& v);
    // A u64 length and that many bytes. The length is checked against what
    // remains before anything is allocated; `out` changes only on success.
    [[nodiscard]] OrnCode Block(ByteVector& out);
    std::size_t Left() const { return m_left; }

private:
    const std::uint8_t* m_p;
    std::size_t m_left;
};

class IQWireRecord {
public:
    [[nodiscard]] virtual OrnCode Serialize(WireWriter& out) const = 0;
    [[nodiscard]] virtual OrnCode Deserialize(WireReader& in) = 0;

protected:
    ~IQWireRecord() = default;
};

// Type 1: a request. mode true = collect mode, false = stream mode.
class CQWireMessage final : public IQWireRecord {
public:
    GUID callId{};
    std::uint32_t replyAddress = 0;
    ByteVector payload;
    bool mode = true;

    [[nodiscard]] OrnCode Serialize(WireWriter& out) const override;
    [[nodiscard]] OrnCode Deserialize(WireReader& in) override;
};

// Type 2: every handler's reply of one replying connection, in handler
// order; each entry's tag is the handler's result.
class CQWireReplyList final : public IQWireRecord {
public:
    GUID callId{};
    TaggedBlobVector replies;
    std::uint32_t replierAddress = 0;

    [[nodiscard]] OrnCode Serialize(WireWriter& out) const override;
    [[nodiscard]] OrnCode Deserialize(WireReader& in) override;
};

// Type 3: one handler's reply in stream mode.
class CQWireDelivery final : public IQWireRecord {
public:
    GUID callId{};
    ByteVector bytes;
    std::uint32_t result = 0;
    bool isLast = false;
    std::uint32_t replierAddress = 0;

    [[nodiscard]] OrnCode Serialize(WireWriter& out) const override;
    [[nodiscard]] OrnCode Deserialize(WireReader& in) override;
};

// Type 4: the acknowledgment of a call id.
class CQWireGuidRecord final : public IQWireRecord {
public:
    GUID callId{};

    [[nodiscard]] OrnCode Serialize(WireWriter& out) const override;
    [[nodiscard]] OrnCode Deserialize(WireReader& in) override;
};

// Appends version 1 and the record to `out` (what `out` held stays in front).
[[nodiscard]] OrnCode WireSerializeToBlob(const IQWireRecord& record, ByteVector& out);
// Checks the version (0xE0010045 unless 1) and reads the record; bytes after
// the record are not examined.
[[nodiscard]] OrnCode WireDeserializeFromBlob(IQWireRecord& record, const void* data, std::size_t size);
