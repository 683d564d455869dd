// The payload records of host messages. Each encodes as a blob: the u32
// version 1, then its fields in wire order (texts as counted UTF-16, numbers
// as u32, flags as one byte, a byte block as the rest of the blob, a text
// list as a u64 count and the texts). A record is built empty and filled by
// Deserialize or by its user.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/streams/OrnBlob.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/strings/OrnWideString.h"
#include "messaging/HostMessageIds.h"

#include <cstdint>
#include <memory>

class CQMsgPayload : public IOrnSerializable {
public:
    // The first failing write (or read, or range check) is returned at once;
    // fields read before it keep their new values.
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override = 0;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override = 0;
    ~CQMsgPayload() override = default;
};

class CQMsgPayloadEmpty : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
};

class CQMsgPayloadString : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString text;
};

// Encoded exactly like CQMsgPayloadString; a distinct type for replies.
class CQMsgPayloadStringResult : public CQMsgPayloadString {};

class CQMsgPayloadStringPair : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString first;
    OrnWideString second;
};

class CQMsgPayloadStringTriple : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString first;
    OrnWideString second;
    OrnWideString third;
};

class CQMsgPayloadScopedValue : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString scope;
    OrnWideString name;
    OrnWideString value;
};

// kind: 0 to 3 (a device type); anything above gives 0xE0010045 on reading.
class CQMsgPayloadStringPairEnum : public CQMsgPayload {
public:
    static constexpr std::uint32_t kMaxKind = 3;
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString first;
    OrnWideString second;
    std::uint32_t kind = 0;
};

// number1 at most 3, number2 at most 4, number3 always 0 on reading.
class CQMsgPayloadStringPairU32x3 : public CQMsgPayload {
public:
    static constexpr std::uint32_t kMaxNumber1 = 3;
    static constexpr std::uint32_t kMaxNumber2 = 4;
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString first;
    OrnWideString second;
    std::uint32_t number1 = 0;
    std::uint32_t number2 = 0;
    std::uint32_t number3 = 0;
};

class CQMsgPayloadStringTripleBool : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString first;
    OrnWideString second;
    OrnWideString third;
    bool flag = false;
};

// The byte block is the rest of the blob; after reading, the stream stands
// at position 0 so that the receiver reads it from its first byte.
class CQMsgPayloadBlob : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnMemoryStream block;
};

class CQMsgPayloadStringBlob : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnWideString text;
    OrnMemoryStream block;
};

// Reading appends to `list`; texts read before a failure stay.
class CQMsgPayloadStringList : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    OrnVector<OrnWideString> list;
};

class CQMsgPayloadBool : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    bool flag = false;
};

class CQMsgPayloadBoolPair : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    bool first = false;
    bool second = false;
};

class CQMsgPayloadU32String : public CQMsgPayload {
public:
    [[nodiscard]] OrnCode Serialize(IOrnStream& stream) override;
    [[nodiscard]] OrnCode Deserialize(IOrnStream& stream) override;
    std::uint32_t number = 0;
    OrnWideString text;
};

// An empty record of the given type, or null when memory runs out.
std::unique_ptr<CQMsgPayload> CreateMsgPayload(QevPayloadType type);
