/*
 * Turns messaging records into bytes and back. A blob starts with a 32-bit version, then a 16-byte
 * tag naming the record type, then its fields in a fixed order; integers go low byte first and
 * byte blocks carry a 64-bit length. WireWriter appends to a vector and WireReader walks a bounded
 * input, and the records chain their calls so that the first failure stops the rest. Each
 * Serialize and its Deserialize must keep the same field order, since fields carry no names.
 */
#include "messaging/CQWireRecords.h"

#include "base/core/OrnPropagate.h"

#include <cstring>

namespace {

// 530259A3-644C-C140-81EF-20791443B6xF in memory; the last byte names the type.
constexpr std::uint8_t kTagStem[15] = {0xA3, 0x59, 0x02, 0x53, 0x4C, 0x64, 0x40, 0xC1,
                                       0x81, 0xEF, 0x20, 0x79, 0x14, 0x43, 0xB6};
// These values are part of the format: each record type needs its own, and both ends must agree on
// it.
constexpr std::uint8_t kTagMessage = 0x1F;
constexpr std::uint8_t kTagReplyList = 0x2F;
constexpr std::uint8_t kTagDelivery = 0x3F;
constexpr std::uint8_t kTagGuid = 0x4F;

// Smallest reply-list entry: its length and its result.
constexpr std::size_t kMinReplyEntry = 8 + 4;

OrnCode WriteTag(WireWriter& out, std::uint8_t last)
{
    // Fifteen shared bytes plus one for the type make the 16 bytes that ReadTag takes in one
    // piece.
    const OrnCode code = out.Write(kTagStem, sizeof kTagStem);
    return OrnFailed(code) ? code : out.U8(last);
}

OrnCode ReadTag(WireReader& in, std::uint8_t last)
{
    std::uint8_t tag[16];
    ORN_RETURN_IF_FAILED(in.Read(tag, sizeof tag));
    // Both the stem and the type must match, so a reply list (0x2F) given to the delivery reader
    // (0x3F) fails with BadData before any field is read.
    return std::memcmp(tag, kTagStem, sizeof kTagStem) == 0 && tag[15] == last ? rc::Ok : rc::BadData;
}

// The GUID is copied as it lies in memory, 16 bytes without reordering, so both ends must share
// that layout.
OrnCode WriteGuid(WireWriter& out, const GUID& g) { return out.Write(&g, sizeof g); }

OrnCode ReadGuid(WireReader& in, GUID& g) { return in.Read(&g, sizeof g); }

} // namespace

OrnCode WireWriter::Write(const void* data, std::size_t size)
{
    // An empty block may come with a null pointer, so no range is formed from it.
    if (size == 0) {
        return rc::Ok;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    return m_out.InsertRange(m_out.end(), p, p + size);
}

OrnCode WireWriter::U32(std::uint32_t v)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        // Shifting makes the byte order independent of the machine: 0x01020304 is written as 04 03
        // 02 01.
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return Write(b, sizeof b);
}

OrnCode WireWriter::U64(std::uint64_t v)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return Write(b, sizeof b);
}

OrnCode WireWriter::Block(const ByteVector& bytes)
{
    // The length is always 8 bytes, so a 3-byte block takes 11 bytes and an empty one takes 8.
    const OrnCode code = U64(bytes.Size());
    return OrnFailed(code) ? code : Write(bytes.Data(), bytes.Size());
}

OrnCode WireReader::Read(void* out, std::size_t size)
{
    // All or nothing: a short input leaves the output, the position and the remaining count
    // unchanged.
    if (size > m_left) {
        return rc::EndOfData;
    }
    if (size != 0) {
        std::memcpy(out, m_p, size);
    }
    m_p += size;
    m_left -= size;
    return rc::Ok;
}

OrnCode WireReader::U32(std::uint32_t& v)
{
    std::uint8_t b[4];
    const OrnCode code = Read(b, sizeof b);
    if (OrnSucceeded(code)) {
        v = 0;
        // Starts at the highest byte, the last one stored, so 04 03 02 01 becomes 0x01020304
        // again. On a failed read v keeps its old value.
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | b[i];
        }
    }
    return code;
}

OrnCode WireReader::U64(std::uint64_t& v)
{
    std::uint8_t b[8];
    const OrnCode code = Read(b, sizeof b);
    if (OrnSucceeded(code)) {
        v = 0;
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | b[i];
        }
    }
    return code;
}

OrnCode WireReader::Block(ByteVector& out)
{
    std::uint64_t n = 0;
    OrnCode code = U64(n);
    if (OrnFailed(code)) {
        return code;
    }
    if (n == 0) {
        // An empty block replaces the old content too, so a reused record keeps no stale bytes.
        ByteVector empty;
        out.Swap(empty);
        return rc::Ok;
    }
    // The all-ones length is reported as OutOfMemory, apart from other oversized lengths, which
    // give EndOfData.
    if (n == ~std::uint64_t{0}) {
        return rc::OutOfMemory;
    }
    // A length beyond the input ends here, before any allocation.
    if (n > m_left) {
        return rc::EndOfData;
    }
    ByteVector block;
    // The cast cannot cut the length, because n was compared with the remaining size in 64 bits
    // first. The copy goes to a local block, so a failed allocation leaves out unchanged; the 8
    // length bytes stay consumed.
    ORN_RETURN_IF_FAILED(block.Assign(m_p, static_cast<std::size_t>(n)));
    m_p += n;
    m_left -= static_cast<std::size_t>(n);
    out.Swap(block);
    return rc::Ok;
}

OrnCode CQWireMessage::Serialize(WireWriter& out) const
{
    // Tag 16, call id 16, address 4, mode 1 and length 8 make 45 bytes before the payload; the
    // version adds 4, so a 3-byte payload gives a 52-byte blob.
    OrnCode code = WriteTag(out, kTagMessage);
    if (OrnSucceeded(code)) {
        code = WriteGuid(out, callId);
    }
    if (OrnSucceeded(code)) {
        code = out.U32(replyAddress);
    }
    if (OrnSucceeded(code)) {
        code = out.U8(mode ? 1 : 0);
    }
    return OrnFailed(code) ? code : out.Block(payload);
}

OrnCode CQWireMessage::Deserialize(WireReader& in)
{
    OrnCode code = ReadTag(in, kTagMessage);
    // Fields are stored directly as they are read, so a failure further on leaves the record
    // partly overwritten; use it only after success.
    if (OrnSucceeded(code)) {
        code = ReadGuid(in, callId);
    }
    if (OrnSucceeded(code)) {
        code = in.U32(replyAddress);
    }
    std::uint8_t flag = 0;
    if (OrnSucceeded(code)) {
        code = in.U8(flag);
    }
    if (OrnSucceeded(code)) {
        // Any nonzero byte reads as true, although the writer produces only 0 or 1.
        mode = flag != 0;
        code = in.Block(payload);
    }
    return code;
}

OrnCode CQWireReplyList::Serialize(WireWriter& out) const
{
    OrnCode code = WriteTag(out, kTagReplyList);
    if (OrnSucceeded(code)) {
        code = WriteGuid(out, callId);
    }
    if (OrnSucceeded(code)) {
        code = out.U32(replierAddress);
    }
    if (OrnSucceeded(code)) {
        code = out.U64(replies.Size());
    }
    // Each entry is its block followed by its tag, and the reader must take them in that order.
    for (std::size_t i = 0; i < replies.Size() && OrnSucceeded(code); ++i) {
        code = out.Block(replies[i].bytes);
        if (OrnSucceeded(code)) {
            code = out.U32(replies[i].tag);
        }
    }
    return code;
}

OrnCode CQWireReplyList::Deserialize(WireReader& in)
{
    OrnCode code = ReadTag(in, kTagReplyList);
    if (OrnSucceeded(code)) {
        code = ReadGuid(in, callId);
    }
    if (OrnSucceeded(code)) {
        code = in.U32(replierAddress);
    }
    std::uint64_t count = 0;
    if (OrnSucceeded(code)) {
        code = in.U64(count);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // Every entry takes at least 12 bytes: a count beyond the input fails
    // before the list is sized.
    if (count > in.Left() / kMinReplyEntry) {
        return rc::EndOfData;
    }
    // The entries are read into a separate list and swapped in only when complete, so a failure
    // keeps the old replies, though the call id and address may already have changed.
    TaggedBlobVector fresh;
    code = fresh.Resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < fresh.Size() && OrnSucceeded(code); ++i) {
        code = in.Block(fresh[i].bytes);
        if (OrnSucceeded(code)) {
            code = in.U32(fresh[i].tag);
        }
    }
    if (OrnSucceeded(code)) {
        replies.Swap(fresh);
    }
    return code;
}

OrnCode CQWireDelivery::Serialize(WireWriter& out) const
{
    OrnCode code = WriteTag(out, kTagDelivery);
    if (OrnSucceeded(code)) {
        code = WriteGuid(out, callId);
    }
    if (OrnSucceeded(code)) {
        code = out.U32(result);
    }
    if (OrnSucceeded(code)) {
        // The last-delivery flag travels as one byte between result and replier address; the
        // requester uses it to end its wait for the sender.
        code = out.U8(isLast ? 1 : 0);
    }
    if (OrnSucceeded(code)) {
        code = out.U32(replierAddress);
    }
    return OrnFailed(code) ? code : out.Block(bytes);
}

OrnCode CQWireDelivery::Deserialize(WireReader& in)
{
    OrnCode code = ReadTag(in, kTagDelivery);
    if (OrnSucceeded(code)) {
        code = ReadGuid(in, callId);
    }
    if (OrnSucceeded(code)) {
        code = in.U32(result);
    }
    std::uint8_t flag = 0;
    if (OrnSucceeded(code)) {
        code = in.U8(flag);
    }
    if (OrnSucceeded(code)) {
        isLast = flag != 0;
        code = in.U32(replierAddress);
    }
    // The block comes last and replaces the old bytes only if it is read whole.
    return OrnFailed(code) ? code : in.Block(bytes);
}

OrnCode CQWireGuidRecord::Serialize(WireWriter& out) const
{
    // Tag and call id only, 32 bytes; the streaming call sends this record to acknowledge a last
    // delivery.
    const OrnCode code = WriteTag(out, kTagGuid);
    return OrnFailed(code) ? code : WriteGuid(out, callId);
}

OrnCode CQWireGuidRecord::Deserialize(WireReader& in)
{
    const OrnCode code = ReadTag(in, kTagGuid);
    return OrnFailed(code) ? code : ReadGuid(in, callId);
}

OrnCode WireSerializeToBlob(const IQWireRecord& record, ByteVector& out)
{
    // Built apart and appended in one step, so a failure leaves `out` as it was.
    ByteVector blob;
    WireWriter w(blob);
    OrnCode code = w.U32(1);
    if (OrnSucceeded(code)) {
        code = record.Serialize(w);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // Appends after whatever out already holds; it does not clear it first.
    return out.InsertRange(out.end(), blob.begin(), blob.end());
}

OrnCode WireDeserializeFromBlob(IQWireRecord& record, const void* data, std::size_t size)
{
    WireReader r(data, size);
    std::uint32_t version = 0;
    ORN_RETURN_IF_FAILED(r.U32(version));
    // The version is checked before the record sees any input, so another version leaves the
    // record untouched.
    if (version != 1) {
        return rc::BadData;
    }
    // The record reads only its own fields; input left after them is not examined.
    return record.Deserialize(r);
}
