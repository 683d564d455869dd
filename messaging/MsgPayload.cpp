/*
 * Turns each payload record into bytes and back, field by field, between a record and a stream.
 * The helpers in the first unnamed namespace fix the encoding of one number, flag, text or byte
 * block, and the Serialize and Deserialize methods chain them, stopping at the first failure. Both
 * methods of a record must name the same fields in the same order, since nothing in the bytes
 * marks where a field begins. Neither writes nor expects a version number; they start at the
 * stream's current position. A receiver gets an empty record from CreateMsgPayload and then fills
 * it with Deserialize.
 */
#include "messaging/MsgPayload.h"

#include "base/core/OrnPropagate.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/streams/WideStringStream.h"

#include <new>

namespace {

OrnCode WriteBytes(IOrnStream& stream, const void* data, std::uint64_t size)
{
    return stream.Write(data, size, nullptr);
}

// A read that delivers fewer bytes than asked is the end of the data.
OrnCode ReadExact(IOrnStream& stream, void* data, std::uint64_t size)
{
    std::uint64_t got = 0;
    // Any code that is not negative passes this line, so the byte count decides: 4 bytes asked and
    // 3 delivered gives EndOfData, and a full read gives plain Ok.
    ORN_RETURN_IF_FAILED(stream.Read(data, size, &got));
    return got == size ? rc::Ok : rc::EndOfData;
}

OrnCode WriteU32(IOrnStream& stream, std::uint32_t value)
{
    // Lowest byte first, whatever the byte order of the machine: 0x01020304 goes out as 04 03 02
    // 01.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return WriteBytes(stream, bytes, sizeof bytes);
}

// Reads a u32 and stores it only when it is at most `max`.
OrnCode ReadU32(IOrnStream& stream, std::uint32_t& field, std::uint32_t max = UINT32_MAX)
{
    std::uint8_t bytes[4] = {};
    ORN_RETURN_IF_FAILED(ReadExact(stream, bytes, sizeof bytes));
    // The first three shifts fit in an int, but the top byte is widened to unsigned first, because
    // a byte of 0x80 or more shifted by 24 would reach the sign bit.
    const std::uint32_t value =
        bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    // On a value out of range the field keeps its old number, but the four bytes are already
    // consumed, so the stream cannot be read on as if nothing had happened.
    if (value > max) {
        return rc::BadData;
    }
    field = value;
    return rc::Ok;
}

OrnCode WriteFlag(IOrnStream& stream, bool flag)
{
    const std::uint8_t byte = flag ? 1 : 0;
    return WriteBytes(stream, &byte, 1);
}

OrnCode ReadFlag(IOrnStream& stream, bool& flag)
{
    std::uint8_t byte = 0;
    const OrnCode code = ReadExact(stream, &byte, 1);
    if (OrnSucceeded(code)) {
        // Every non-zero byte reads as true, though WriteFlag produces only 0 and 1; on a failed
        // read the caller's flag stays as it was.
        flag = byte != 0;
    }
    return code;
}

OrnCode WriteText(IOrnStream& stream, const OrnWideString& text)
{
    return WriteWideStringToStream(stream, text);
}

OrnCode ReadText(IOrnStream& stream, OrnWideString& text)
{
    return ReadWideStringFromStream(stream, text);
}

// No length is written, so the block has to be the last field of its record: ReadBlock takes
// everything up to the end of the data.
OrnCode WriteBlock(IOrnStream& stream, const OrnMemoryStream& block)
{
    return WriteBytes(stream, block.Data(), block.Size());
}

// Chunks of 4096 bytes until the data ends, then back to position 0.
OrnCode ReadBlock(IOrnStream& stream, OrnMemoryStream& block)
{
    return PumpStreamToSink(block, stream);
}

// The fold runs from left to right, so the argument order is the wire order. Once a text fails,
// the remaining ones are skipped and the first failure is returned.
template <class... Texts>
OrnCode WriteTexts(IOrnStream& stream, const Texts&... texts)
{
    OrnCode code = rc::Ok;
    ((OrnSucceeded(code) ? (code = WriteText(stream, texts)) : code), ...);
    return code;
}

// Counterpart of WriteTexts; the texts must be passed in the same order. With a failure at the
// second of three, the first is already replaced and the third is untouched.
template <class... Texts>
OrnCode ReadTexts(IOrnStream& stream, Texts&... texts)
{
    OrnCode code = rc::Ok;
    ((OrnSucceeded(code) ? (code = ReadText(stream, texts)) : code), ...);
    return code;
}

} // namespace

OrnCode CQMsgPayloadEmpty::Serialize(IOrnStream&)
{
    return rc::Ok;
}

OrnCode CQMsgPayloadEmpty::Deserialize(IOrnStream&)
{
    return rc::Ok;
}

OrnCode CQMsgPayloadString::Serialize(IOrnStream& stream)
{
    return WriteText(stream, text);
}

OrnCode CQMsgPayloadString::Deserialize(IOrnStream& stream)
{
    return ReadText(stream, text);
}

OrnCode CQMsgPayloadStringPair::Serialize(IOrnStream& stream)
{
    return WriteTexts(stream, first, second);
}

OrnCode CQMsgPayloadStringPair::Deserialize(IOrnStream& stream)
{
    return ReadTexts(stream, first, second);
}

OrnCode CQMsgPayloadStringTriple::Serialize(IOrnStream& stream)
{
    return WriteTexts(stream, first, second, third);
}

OrnCode CQMsgPayloadStringTriple::Deserialize(IOrnStream& stream)
{
    return ReadTexts(stream, first, second, third);
}

OrnCode CQMsgPayloadScopedValue::Serialize(IOrnStream& stream)
{
    return WriteTexts(stream, scope, name, value);
}

OrnCode CQMsgPayloadScopedValue::Deserialize(IOrnStream& stream)
{
    return ReadTexts(stream, scope, name, value);
}

OrnCode CQMsgPayloadStringPairEnum::Serialize(IOrnStream& stream)
{
    const OrnCode code = WriteTexts(stream, first, second);
    // The number is written without a range check; kMaxKind is applied only by Deserialize.
    return OrnFailed(code) ? code : WriteU32(stream, kind);
}

OrnCode CQMsgPayloadStringPairEnum::Deserialize(IOrnStream& stream)
{
    const OrnCode code = ReadTexts(stream, first, second);
    return OrnFailed(code) ? code : ReadU32(stream, kind, kMaxKind);
}

OrnCode CQMsgPayloadStringPairU32x3::Serialize(IOrnStream& stream)
{
    OrnCode code = WriteTexts(stream, first, second);
    // The check at the top of the loop also covers a failure of the two texts, in which case no
    // number is written.
    for (const std::uint32_t number : {number1, number2, number3}) {
        if (OrnFailed(code)) {
            break;
        }
        code = WriteU32(stream, number);
    }
    return code;
}

OrnCode CQMsgPayloadStringPairU32x3::Deserialize(IOrnStream& stream)
{
    OrnCode code = ReadTexts(stream, first, second);
    if (OrnSucceeded(code)) {
        code = ReadU32(stream, number1, kMaxNumber1);
    }
    if (OrnSucceeded(code)) {
        code = ReadU32(stream, number2, kMaxNumber2);
    }
    if (OrnSucceeded(code)) {
        // A maximum of 0 lets only the value 0 through; any other number ends the read with
        // BadData.
        code = ReadU32(stream, number3, 0);
    }
    return code;
}

OrnCode CQMsgPayloadStringTripleBool::Serialize(IOrnStream& stream)
{
    const OrnCode code = WriteTexts(stream, first, second, third);
    return OrnFailed(code) ? code : WriteFlag(stream, flag);
}

OrnCode CQMsgPayloadStringTripleBool::Deserialize(IOrnStream& stream)
{
    const OrnCode code = ReadTexts(stream, first, second, third);
    return OrnFailed(code) ? code : ReadFlag(stream, flag);
}

OrnCode CQMsgPayloadBlob::Serialize(IOrnStream& stream)
{
    return WriteBlock(stream, block);
}

OrnCode CQMsgPayloadBlob::Deserialize(IOrnStream& stream)
{
    return ReadBlock(stream, block);
}

OrnCode CQMsgPayloadStringBlob::Serialize(IOrnStream& stream)
{
    const OrnCode code = WriteText(stream, text);
    // The text goes first because the block has no length of its own and would swallow whatever
    // follows it.
    return OrnFailed(code) ? code : WriteBlock(stream, block);
}

OrnCode CQMsgPayloadStringBlob::Deserialize(IOrnStream& stream)
{
    const OrnCode code = ReadText(stream, text);
    return OrnFailed(code) ? code : ReadBlock(stream, block);
}

OrnCode CQMsgPayloadStringList::Serialize(IOrnStream& stream)
{
    const std::uint64_t count = list.Size();
    // Tested before the first byte goes out, so a refused list leaves the stream untouched. A
    // count of 4294967295 still passes.
    if (count > UINT32_MAX) {
        return rc::TooLargeFor32Bits;
    }
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first, as in WriteU32: a count of 258 becomes 02 01 and six zero bytes. An
        // empty list is just eight zero bytes.
        bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    OrnCode code = WriteBytes(stream, bytes, sizeof bytes);
    for (std::size_t i = 0; i < list.Size() && OrnSucceeded(code); ++i) {
        code = WriteText(stream, list[i]);
    }
    return code;
}

// Texts are appended one at a time, so a count larger than the data only
// costs the reads until the data ends; nothing is reserved from it.
OrnCode CQMsgPayloadStringList::Deserialize(IOrnStream& stream)
{
    std::uint8_t bytes[8] = {};
    OrnCode code = ReadExact(stream, bytes, sizeof bytes);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) {
        // Starts with the highest byte and shifts it up as the lower ones follow: 02 01 and six
        // zeros gives 1 * 256 + 2 = 258.
        count = (count << 8) | bytes[i];
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        OrnWideString text;
        ORN_RETURN_IF_FAILED(ReadText(stream, text));
        ORN_RETURN_IF_FAILED(list.PushBackSwap(text));
    }
    return rc::Ok;
}

OrnCode CQMsgPayloadBool::Serialize(IOrnStream& stream)
{
    return WriteFlag(stream, flag);
}

OrnCode CQMsgPayloadBool::Deserialize(IOrnStream& stream)
{
    return ReadFlag(stream, flag);
}

OrnCode CQMsgPayloadBoolPair::Serialize(IOrnStream& stream)
{
    const OrnCode code = WriteFlag(stream, first);
    return OrnFailed(code) ? code : WriteFlag(stream, second);
}

OrnCode CQMsgPayloadBoolPair::Deserialize(IOrnStream& stream)
{
    const OrnCode code = ReadFlag(stream, first);
    return OrnFailed(code) ? code : ReadFlag(stream, second);
}

OrnCode CQMsgPayloadU32String::Serialize(IOrnStream& stream)
{
    const OrnCode code = WriteU32(stream, number);
    return OrnFailed(code) ? code : WriteText(stream, text);
}

OrnCode CQMsgPayloadU32String::Deserialize(IOrnStream& stream)
{
    const OrnCode code = ReadU32(stream, number);
    return OrnFailed(code) ? code : ReadText(stream, text);
}

namespace {

template <class T>
std::unique_ptr<CQMsgPayload> MakePayload()
{
    // The nothrow form gives null instead of an exception when the record cannot be allocated, and
    // the unique_ptr then simply holds null.
    return std::unique_ptr<CQMsgPayload>(new (std::nothrow) T);
}

} // namespace

// A type without a case also gives null, so a caller cannot tell an unknown type from lack of
// memory. A new payload type needs its enumerator, its class and a case here.
std::unique_ptr<CQMsgPayload> CreateMsgPayload(QevPayloadType type)
{
    using P = QevPayloadType;
    switch (type) {
    case P::Empty:
        return MakePayload<CQMsgPayloadEmpty>();
    case P::String:
        return MakePayload<CQMsgPayloadString>();
    case P::StringResult:
        // Uses the methods inherited from CQMsgPayloadString; only the type of the object differs.
        return MakePayload<CQMsgPayloadStringResult>();
    case P::StringPair:
        return MakePayload<CQMsgPayloadStringPair>();
    case P::StringTriple:
        return MakePayload<CQMsgPayloadStringTriple>();
    case P::ScopedValue:
        return MakePayload<CQMsgPayloadScopedValue>();
    case P::StringPairEnum:
        return MakePayload<CQMsgPayloadStringPairEnum>();
    case P::StringPairU32x3:
        return MakePayload<CQMsgPayloadStringPairU32x3>();
    case P::StringTripleBool:
        return MakePayload<CQMsgPayloadStringTripleBool>();
    case P::Blob:
        return MakePayload<CQMsgPayloadBlob>();
    case P::StringBlob:
        return MakePayload<CQMsgPayloadStringBlob>();
    case P::StringList:
        return MakePayload<CQMsgPayloadStringList>();
    case P::Bool:
        return MakePayload<CQMsgPayloadBool>();
    case P::BoolPair:
        return MakePayload<CQMsgPayloadBoolPair>();
    case P::U32String:
        return MakePayload<CQMsgPayloadU32String>();
    }
    // Reached when the value matches no enumerator, for example a number cast to the type. Without
    // a default label, compilers that check enum switches can report a forgotten case.
    return nullptr;
}
