/*
 * Turns a serializable object into bytes and back through a memory stream. Both directions share
 * one layout: a four-byte version, low byte first, then whatever the object itself writes or
 * reads. The version is checked before the object sees any data.
 */
#include "base/OrnBlob.h"

#include "base/OrnMemoryStream.h"

OrnCode OrnSerializeToBlob(IOrnSerializable& object, std::vector<std::uint8_t>& out)
{
    OrnMemoryStream stream;
    const std::uint8_t version[4] = {kOrnBlobVersion, 0, 0, 0};
    OrnCode code = stream.Write(version, sizeof version, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    code = object.Serialize(stream);
    if (OrnFailed(code)) {
        return code;
    }
    try {
        // Appends behind the bytes already in out, and only after serialization has succeeded, so
        // an earlier failure adds nothing.
        out.insert(out.end(), stream.Data(), stream.Data() + stream.Size());
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode OrnDeserializeFromBlob(IOrnSerializable& object, const void* data, std::uint64_t size)
{
    OrnMemoryStream stream(data, size);
    std::uint8_t version[4] = {};
    const OrnCode code = stream.Read(version, sizeof version, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    // Bytes 2, 1, 0, 0 would give 2 + 256 = 258. The top byte is made unsigned first because 128
    // << 24 does not fit a signed int.
    const std::uint32_t value =
        version[0] | (version[1] << 8) | (version[2] << 16) | (static_cast<std::uint32_t>(version[3]) << 24);
    if (value != kOrnBlobVersion) {
        return rc::BadData;
    }
    return object.Deserialize(stream);
}
