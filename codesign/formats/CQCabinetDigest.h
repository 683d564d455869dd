// The header of a cabinet file as its signature sees it, and the cabinet's
// digest: the signature bytes, the header fields after the reserved word,
// the digest part of the header reserve, the cabinet and disk names, then
// every byte after the header except the appended PKCS #7 blob.
//
// One parser per digest or handler Open, on the caller's thread; the
// stream is not owned. Codes: 0xE001018B for a header, reserve, string
// area or signature blob that runs past the file; 0xE0010045 for a wrong
// signature, an inconsistent reserve, a header larger than the cabinet
// size, a cabinet size that does not account for the signature blob or an
// empty signature size; 0xA0018FA3 and 0xA0018FA4 from the digest engine;
// the window's and the stream's failures pass through.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

class CQMappedFileWindow;

namespace cab {
constexpr std::uint32_t kSignature = 0x4643534D; // "MSCF"
constexpr std::uint16_t kFlagPrevious = 0x0001;
constexpr std::uint16_t kFlagNext = 0x0002;
constexpr std::uint16_t kFlagReserve = 0x0004;
constexpr std::uint32_t kHeaderSize = 36;
} // namespace cab

class CQCabinetDigest {
public:
    explicit CQCabinetDigest(IOrnStream* file) : stream(file) {}
    virtual ~CQCabinetDigest() = default;
    CQCabinetDigest(const CQCabinetDigest&) = delete;
    CQCabinetDigest& operator=(const CQCabinetDigest&) = delete;

    [[nodiscard]] OrnCode ParseHeader();
    // The signature blob's offset, after checking that it lies in the file.
    [[nodiscard]] OrnCode LocateSignature(std::uint64_t* offset);
    [[nodiscard]] OrnCode HashHeaderFields(EVP_MD_CTX* context);
    [[nodiscard]] OrnCode HashCabinet(EVP_MD_CTX* context, std::uint32_t chunkSize);

    std::uint16_t Flags() const { return static_cast<std::uint16_t>(header[30] | (header[31] << 8)); }
    std::uint32_t CabinetSize() const;
    std::uint16_t HeaderReserveSize() const { return static_cast<std::uint16_t>(reserveSizes & 0xFFFF); }

    IOrnStream* stream;
    std::uint8_t noSignatureInfo = 0;
    std::uint8_t header[cab::kHeaderSize] = {};
    std::uint32_t reserveSizes = 0;
    std::uint16_t reserveFieldsSize = 0;
    std::vector<std::uint8_t> reserve;
    std::vector<std::uint8_t> strings;
    std::uint32_t stringsLength = 0;
    std::uint16_t reserveDigestLength = 0;
    std::uint16_t signatureInfoSize = 0;
    std::uint32_t signatureOffset = 0;
    std::uint32_t signatureSize = 0;
    std::uint8_t signatureExtra[8] = {};
    std::uint32_t headerSize = 0;
};

// The digest of the cabinet in `stream` under `md` into `out`; `length`
// holds the buffer's size on entry and the digest's size on return. A
// chunk size of 0 means 10 MiB.
[[nodiscard]] OrnCode ComputeCabinetDigest(IOrnStream* stream, const EVP_MD* md, std::uint8_t* out,
                                           std::uint32_t* length, std::uint32_t chunkSize);
