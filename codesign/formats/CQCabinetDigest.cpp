/*
 * Parses a cabinet's header into copied fields and feeds the signed parts of the file to a digest.
 * ComputeCabinetDigest runs the sequence: ParseHeader fills the fields, HashCabinet hashes the
 * selected header parts through HashHeaderFields, then everything behind the header apart from the
 * signature blob. LocateSignature and both hash methods rely on the sizes ParseHeader has checked,
 * so it must have succeeded first. Header reads go through Need, which may replace the view, so
 * window.data is read afresh after each call.
 */
#include "codesign/formats/CQCabinetDigest.h"

#include "base/crypto/OrnDigestContext.h"
#include "base/crypto/OrnExcludedRangeHash.h"
#include "codesign/der/CQMappedFileWindow.h"
#include "codesign/formats/CQPeImageDigest.h"
#include "codesign/QSignatureErrorCode.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Built byte by byte, so neither host byte order nor alignment matters: 4D 53 43 46 gives
// 0x4643534D.
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Maps the first `n` bytes of the file. A view that must grow at least
// doubles, so that scanning a string byte by byte to the end of a large
// file copies the header area a bounded number of times, not once per byte.
OrnCode Need(CQMappedFileWindow& window, std::uint64_t fileSize, std::uint64_t n)
{
    if (fileSize < n) {
        return rc::EndOfData;
    }
    std::uint64_t ask = n;
    if (window.viewBase == nullptr || window.viewOffset != 0 || window.viewLength < n) {
        // With 0x1000 bytes held, a request for 0x1001 asks for 0x2000, or for the whole file if
        // that is smaller. The first 4-byte request already asks for up to 0x1000.
        ask = std::min(fileSize, std::max({n, 2 * window.viewLength, std::uint64_t{0x1000}}));
    }
    const OrnCode code = window.Map(0, static_cast<std::int64_t>(ask), false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window.data == nullptr) {
        return rc::BadData;
    }
    // The view can come back shorter than asked even though the size check passed, so the length
    // is tested again before a caller reads n bytes.
    return window.available < n ? rc::EndOfData : rc::Ok;
}

} // namespace

std::uint32_t CQCabinetDigest::CabinetSize() const
{
    return Le32(header + 8);
}

// Clears every parsed field before the first return, so a failed or repeated parse keeps nothing
// from an earlier one. A failure further on can leave the fields partly filled; they are usable
// only after Ok.
OrnCode CQCabinetDigest::ParseHeader()
{
    noSignatureInfo = 0;
    std::memset(header, 0, sizeof header);
    reserveSizes = 0;
    reserveFieldsSize = 0;
    reserve.clear();
    strings.clear();
    stringsLength = 0;
    reserveDigestLength = 0;
    signatureInfoSize = 0;
    signatureOffset = 0;
    signatureSize = 0;
    std::memset(signatureExtra, 0, sizeof signatureExtra);
    headerSize = 0;
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t fileSize = 0;
    OrnCode code = stream->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    CQMappedFileWindow window;
    window.Attach(stream);
    if (OrnFailed(code = Need(window, fileSize, 4))) {
        return code;
    }
    if (Le32(window.data) != cab::kSignature) {
        return rc::BadData;
    }
    if (OrnFailed(code = Need(window, fileSize, cab::kHeaderSize))) {
        return code;
    }
    std::memcpy(header, window.data, cab::kHeaderSize);
    std::uint64_t p = cab::kHeaderSize;
    try {
        if ((Flags() & cab::kFlagReserve) != 0) {
            if (OrnFailed(code = Need(window, fileSize, 40))) {
                return code;
            }
            // The low 16 bits of this word are the size of the header reserve, whose bytes start
            // at offset 40.
            reserveSizes = Le32(window.data + 36);
            reserveFieldsSize = 4;
            const std::uint16_t size = HeaderReserveSize();
            if (size != 0) {
                if (OrnFailed(code = Need(window, fileSize, 40 + std::uint64_t{size}))) {
                    return code;
                }
                reserve.assign(window.data + 40, window.data + 40 + size);
                if (size >= 4) {
                    reserveDigestLength = Le16(reserve.data());
                    signatureInfoSize = Le16(reserve.data() + 2);
                    // Keeps both parts inside the reserve, which later pointer arithmetic depends
                    // on. A 20-byte reserve with digest length 0 and info length 16 just fits: 0 +
                    // 16 + 4 = 20. The sum is 32-bit, so two large 16-bit lengths cannot wrap.
                    if (std::uint32_t{reserveDigestLength} + signatureInfoSize + 4 > size) {
                        return rc::BadData;
                    }
                    if (signatureInfoSize == 16) {
                        const std::uint8_t* info = reserve.data() + 4 + reserveDigestLength;
                        signatureOffset = Le32(info);
                        signatureSize = Le32(info + 4);
                        std::memcpy(signatureExtra, info + 8, 8);
                    } else {
                        // Set only when the reserve has its two lengths but the info part is not
                        // 16 bytes. A cabinet without a reserve keeps 0 here and has a signature
                        // offset and size of 0.
                        noSignatureInfo = 1;
                    }
                }
            }
            p = 40 + std::uint64_t{size};
        }
        if (OrnFailed(code = Need(window, fileSize, p + 1))) {
            return code;
        }
        // Each of the two flags brings a pair of zero-terminated strings, so 0, 2 or 4 strings
        // follow the reserve.
        const int count = ((Flags() & cab::kFlagPrevious) != 0 ? 2 : 0) + ((Flags() & cab::kFlagNext) != 0 ? 2 : 0);
        std::uint64_t q = p;
        for (int i = 0; i < count; ++i) {
            for (;;) {
                if (OrnFailed(code = Need(window, fileSize, q + 1))) {
                    return code;
                }
                if (window.data[q++] == 0) {
                    break;
                }
            }
            // At least one more byte must follow each string's terminator; a file ending right
            // there is refused.
            if (OrnFailed(code = Need(window, fileSize, q + 1))) {
                return code;
            }
        }
        if (q > p) {
            if (q - p > 0xFFFFFFFF) {
                return rc::BadData;
            }
            // The terminating zeros are copied too and so become part of the digest.
            strings.assign(window.data + p, window.data + q);
            stringsLength = static_cast<std::uint32_t>(q - p);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    // Summed in 64 bits before narrowing. A 20-byte reserve and no strings give 36 + 4 + 20 = 60,
    // and the cabinet size must be at least that.
    const std::uint64_t size = cab::kHeaderSize + std::uint64_t{reserveFieldsSize} + HeaderReserveSize() + stringsLength;
    if (size > CabinetSize()) {
        return rc::BadData;
    }
    headerSize = static_cast<std::uint32_t>(size);
    return rc::Ok;
}

OrnCode CQCabinetDigest::LocateSignature(std::uint64_t* offset)
{
    if (signatureSize == 0) {
        return rc::BadData;
    }
    std::uint64_t fileSize = 0;
    OrnCode code = stream->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    // In 64 bits: an offset and size that wrap around 4 GiB must not pass.
    if (std::uint64_t{signatureOffset} + signatureSize > fileSize) {
        return rc::EndOfData;
    }
    CQMappedFileWindow window;
    window.Attach(stream);
    // The size comparison covers only the reported length; mapping the blob shows that its bytes
    // can really be read. The window ends with this call, so only the offset is handed out, and it
    // is written on success alone.
    code = window.Map(signatureOffset, signatureSize, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window.available < signatureSize) {
        return rc::EndOfData;
    }
    *offset = signatureOffset;
    return rc::Ok;
}

OrnCode CQCabinetDigest::HashHeaderFields(EVP_MD_CTX* context)
{
    // Bytes 4 to 7 are left out; the two updates cover bytes 0 to 3 and 8 to 35.
    if (EVP_DigestUpdate(context, header, 4) != 1 || EVP_DigestUpdate(context, header + 8, 28) != 1) {
        return qsig::DigestFailed;
    }
    // Of the reserve, only the digest length and the digest part are hashed. The blob's offset and
    // size stay out, so writing them into the header does not change the digest.
    if (reserveFieldsSize != 0 && HeaderReserveSize() >= 4 && reserve.size() >= 4) {
        if (EVP_DigestUpdate(context, reserve.data(), 2) != 1) {
            return qsig::DigestFailed;
        }
        if (reserveDigestLength != 0 && EVP_DigestUpdate(context, reserve.data() + 4, reserveDigestLength) != 1) {
            return qsig::DigestFailed;
        }
    }
    if (!strings.empty() && EVP_DigestUpdate(context, strings.data(), stringsLength) != 1) {
        return qsig::DigestFailed;
    }
    return rc::Ok;
}

// Continues the caller's context: header fields first, then the file's bytes in ranges. The order
// is part of the digest, and finalizing is left to the caller.
OrnCode CQCabinetDigest::HashCabinet(EVP_MD_CTX* context, std::uint32_t chunkSize)
{
    OrnCode code = HashHeaderFields(context);
    if (OrnFailed(code)) {
        return code;
    }
    QRangeHashContext c(qsig::DigestFailed);
    c.md = context;
    c.ready = true;
    c.chunkSize = chunkSize == 0 || chunkSize > kPeDigestChunkSize ? kPeDigestChunkSize : chunkSize;
    c.feeder.Attach(stream, c.chunkSize);
    std::uint64_t fileSize = 0;
    code = stream->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    if (fileSize < headerSize) {
        return rc::EndOfData;
    }
    std::uint64_t rest = fileSize - headerSize;
    // The whole header is excluded here because its signed parts have already been hashed from the
    // parsed copies.
    if (headerSize != 0 && OrnFailed(code = c.ranges.AppendRange(0, headerSize))) {
        return code;
    }
    if (noSignatureInfo == 0) {
        rest -= signatureSize;
        if (OrnFailed(code = c.ranges.AppendRange(signatureOffset, signatureSize))) {
            return code;
        }
    }
    // The cabinet size must account for what remains without the blob. For a file of 1060 bytes
    // with a 60-byte header and a 200-byte signature, rest is 800 and the cabinet size has to be
    // 860.
    if (static_cast<std::uint32_t>(CabinetSize() - headerSize) != static_cast<std::uint32_t>(rest) ||
        std::uint64_t{headerSize} + rest > fileSize) {
        return rc::BadData;
    }
    return HashExcludedRanges(&c, fileSize, nullptr);
}

// The header is parsed before the other arguments are checked, so a malformed cabinet is reported
// ahead of a missing algorithm or a small buffer. Until hashing has succeeded, out and length stay
// untouched; a 64-byte buffer with SHA-256 then returns length 32.
OrnCode ComputeCabinetDigest(IOrnStream* stream, const EVP_MD* md, std::uint8_t* out, std::uint32_t* length,
                             std::uint32_t chunkSize)
{
    CQCabinetDigest parser(stream);
    OrnCode code = parser.ParseHeader();
    if (OrnFailed(code)) {
        return code;
    }
    if (md == nullptr) {
        return qsig::NoAlgorithm;
    }
    const int size = EVP_MD_get_size(md);
    if (out == nullptr || length == nullptr || *length == 0 || size <= 0 ||
        static_cast<std::uint32_t>(size) > *length) {
        return rc::BadData;
    }
    OrnDigestContext context;
    if (!context.Init(md)) {
        return qsig::DigestFailed;
    }
    code = parser.HashCabinet(context.Get(), chunkSize);
    if (OrnSucceeded(code)) {
        *length = static_cast<std::uint32_t>(size);
        std::memset(out, 0, *length);
        code = EVP_DigestFinal_ex(context.Get(), out, nullptr) == 1 ? rc::Ok : qsig::DigestFailed;
    }
    return code;
}
