/*
 * Finds the byte ranges a PE signature leaves out by parsing the headers, then feeds the rest of
 * the file to an OpenSSL digest. The parse has to come first, because the header layout decides
 * where the certificate directory entry lies. The digest context, range list and feeder meet in
 * one hash context that must be complete before HashExcludedRanges runs.
 */
#include "codesign/formats/CQPeImageDigest.h"

#include "base/crypto/OrnDigestContext.h"
#include "base/crypto/OrnExcludedRangeHash.h"
#include "codesign/formats/CQPeImageReader.h"
#include "codesign/QSignatureErrorCode.h"

#include <cstring>

OrnCode ComputePeImageDigest(IOrnStream* file, const EVP_MD* md, std::uint8_t* out, std::uint32_t* length,
                             std::uint64_t chunk)
{
    OrnDigestContext context;
    QRangeHashContext c(qsig::DigestFailed);
    c.md = context.Get();
    if (c.md == nullptr) {
        return rc::OutOfMemory;
    }
    if (file == nullptr || md == nullptr || out == nullptr || length == nullptr) {
        return rc::BadData;
    }
    c.chunkSize = chunk == 0 || chunk > kPeDigestChunkSize ? kPeDigestChunkSize : chunk;
    c.feeder.Attach(file, c.chunkSize);
    const int size = EVP_MD_get_size(md);
    if (size <= 0 || *length < static_cast<std::uint32_t>(size)) {
        return qsig::DigestFailed;
    }
    std::uint64_t fileSize = 0;
    OrnCode code = file->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    CQPeImageModel model(file);
    CQPeImageReader reader(&model);
    bool isPe = false;
    code = reader.Parse(&isPe);
    if (OrnFailed(code)) {
        return code;
    }
    if (!isPe) {
        return qsig::UnsupportedType;
    }
    if ((reader.isPe & 1) == 0 || (reader.imageKind != 1 && reader.imageKind != 2)) {
        return rc::BadData;
    }
    const std::uint64_t p = reader.PeOffset();
    const QPeDataDirectory table = reader.CertificateDirectory();
    // The entry is number 4 of the data directories: 24 + 96 + 4 * 8 = 152 for PE32, and 24 + 112
    // + 4 * 8 = 168 for PE32+.
    const std::uint64_t dirOffset = reader.imageKind == 1 ? pe::kPe32CertDirOffset : pe::kPe32PlusCertDirOffset;
    code = c.ranges.AppendRange(p + pe::kCheckSumOffset, 4);
    if (OrnSucceeded(code)) {
        code = c.ranges.AppendRange(p + dirOffset, 8);
    }
    if (OrnSucceeded(code)) {
        // For this directory virtualAddress is a file offset, not an RVA, so it needs no mapping
        // through the sections.
        code = c.ranges.AppendRange(table.virtualAddress, table.size);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (!context.Init(md)) {
        return qsig::DigestFailed;
    }
    c.ready = true;
    code = HashExcludedRanges(&c, fileSize, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    if (fileSize % 8 != 0) {
        static const std::uint8_t zeros[8] = {};
        // The remainder comes from the whole file size, not the bytes hashed: 1003 bytes leave 3,
        // so 5 zeros follow.
        if (EVP_DigestUpdate(c.md, zeros, 8 - fileSize % 8) != 1) {
            return qsig::DigestFailed;
        }
    }
    std::memset(out, 0, *length);
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(c.md, out, &written) != 1) {
        return qsig::DigestFailed;
    }
    *length = written;
    return rc::Ok;
}
