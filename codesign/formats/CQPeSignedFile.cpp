/*
 * Handles the signature embedded in a PE image. Open finds the certificate table through the PE
 * headers, steps over the certificate header and has the base class build the signature tree from
 * the blob behind it. VerifyFileDigest, which the base class's VerifyDigest calls, requires the
 * table to close the file, has ComputeFileDigest hash the image and compares the result with the
 * signed value. An image without a certificate table opens successfully but gets no root, which
 * NeedRoot reports as a missing signature.
 */
#include "codesign/formats/CQPeSignedFile.h"

#include "codesign/formats/CQPeImageDigest.h"
#include "codesign/formats/CQPeImageReader.h"
#include "codesign/formats/ScanInstallerSignature.h"
#include "codesign/QSignatureErrorCode.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::uint64_t kWinCertificateHeader = 8;
// The 8-byte certificate header plus the first 4 bytes of the blob.
constexpr std::uint64_t kCertificateProbe = 12;

} // namespace

OrnCode CQPeSignedFile::Open()
{
    if (opened != 0) {
        return rc::Ok;
    }
    // An empty digest buffer is the mark for "not computed yet" that ComputeFileDigest relies on.
    OrnCode code = digest.SetSize(0);
    if (OrnFailed(code)) {
        return code;
    }
    certTableSize = 0;
    certTableOffset = 0;
    headerEndMark = 0;
    QPeDataDirectory table;
    std::uint32_t peOffset = 0;
    std::uint16_t optionalSize = 0;
    {
        // The block releases the model and reader, with their header and section buffers, before
        // the signature is opened; three values are carried out of it.
        CQPeImageModel model(file);
        CQPeImageReader reader(&model);
        bool isPe = false;
        code = reader.Parse(&isPe);
        if (OrnFailed(code)) {
            return code;
        }
        if (!isPe || (reader.imageKind != 1 && reader.imageKind != 2)) {
            return qsig::UnsupportedType;
        }
        table = reader.CertificateDirectory();
        peOffset = reader.PeOffset();
        optionalSize = reader.fileHeader.sizeOfOptionalHeader;
    }
    if (table.virtualAddress == 0 || table.size == 0) {
        opened = 1;
        return rc::Ok;
    }
    certTableSize = table.size;
    certTableOffset = table.virtualAddress;
    headerEndMark = peOffset + 8 + optionalSize;
    std::uint64_t fileSize = 0;
    code = file->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    // The sum is made in 64 bits, since 0xFFFFFFF8 + 12 would wrap to 4 in 32. A table that starts
    // too near the end of the file, or past it, leaves the handler opened without a root.
    if (std::uint64_t{certTableOffset} + kCertificateProbe > fileSize) {
        opened = 1;
        return rc::Ok;
    }
    std::uint8_t head[kCertificateProbe] = {};
    std::uint64_t got = 0;
    code = file->ReadAt(certTableOffset, head, sizeof head, &got);
    if (OrnFailed(code)) {
        return code;
    }
    if (got < sizeof head) {
        return rc::EndOfData;
    }
    // The type is a little-endian word behind the 4-byte length and the 2-byte revision.
    const std::uint16_t type = static_cast<std::uint16_t>(head[6] | (head[7] << 8));
    if (type != 1 && type != 2) {
        return qsig::BadStructure;
    }
    blobOffset = std::uint64_t{certTableOffset} + kWinCertificateHeader;
    ranges.clear();
    code = OpenRoot(file, blobOffset, &ranges);
    // OpenRoot has already dropped the root, and opened is still 0, so a later Open starts over.
    if (OrnFailed(code)) {
        blobOffset = 0;
        return code;
    }
    opened = 1;
    return rc::Ok;
}

OrnCode CQPeSignedFile::ComputeFileDigest()
{
    OrnCode code = NeedRoot();
    if (OrnFailed(code)) {
        return code;
    }
    CQDerAlgorithmIdentifier* algorithmNode = nullptr;
    CQDerOctetString* digestNode = nullptr;
    code = root->GetIndirectDigestNodes(&algorithmNode, &digestNode);
    if (OrnFailed(code)) {
        return code;
    }
    if (algorithmNode == nullptr || digestNode == nullptr) {
        return rc::BadData;
    }
    CQDerExtents extents;
    const std::uint8_t* encoding = nullptr;
    code = algorithmNode->GetEncoding(&extents, &encoding);
    if (OrnFailed(code)) {
        return code;
    }
    // d2i_X509_ALGOR takes a long, which has 32 bits on Windows, so a greater length could not be
    // passed on.
    if (extents.totalLength > 0x7FFFFFFF) {
        return qsig::BadStructure;
    }
    const unsigned char* p = encoding;
    X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(extents.totalLength));
    if (algorithm == nullptr) {
        return qsig::BadStructure;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // The signature names the algorithm by object identifier, and the path to a digest runs
    // through OpenSSL's NID and short name, such as SHA256. An unknown identifier yields a name
    // that no digest has, so md ends up null.
    const char* name = OBJ_nid2sn(OBJ_obj2nid(object));
    const EVP_MD* md = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    if (md == nullptr || EVP_MD_get_size(md) <= 0) {
        X509_ALGOR_free(algorithm);
        return rc::BadData;
    }
    const auto size = static_cast<std::uint32_t>(EVP_MD_get_size(md));
    // A buffer that already has the digest's size, 32 bytes for SHA-256, holds the result of an
    // earlier call. This works because both Open and the failure path below set the size back to
    // 0.
    if (digest.Size() == size) {
        X509_ALGOR_free(algorithm);
        return rc::Ok;
    }
    code = digest.SetSize(size);
    if (OrnFailed(code)) {
        X509_ALGOR_free(algorithm);
        return rc::BadData;
    }
    std::uint32_t length = size;
    code = ComputePeImageDigest(file, md, digest.Data(), &length, chunkSize);
    X509_ALGOR_free(algorithm);
    if (OrnFailed(code)) {
        // A failed digest leaves none behind, so a later call computes it.
        // The digest's own failure is the code to report.
        (void)digest.SetSize(0);
    }
    return code;
}

OrnCode CQPeSignedFile::VerifyFileDigest()
{
    // Uses root without a check: VerifyDigest has called NeedRoot before it gets here.
    CQDerAlgorithmIdentifier* algorithmNode = nullptr;
    CQDerOctetString* digestNode = nullptr;
    OrnCode code = root->GetIndirectDigestNodes(&algorithmNode, &digestNode);
    if (OrnFailed(code)) {
        return code;
    }
    if (digestNode == nullptr) {
        return rc::BadData;
    }
    // The digest leaves the table out, so a table that stops short of the
    // end, or claims bytes past it, would let unsigned bytes ride along.
    std::uint64_t fileSize = 0;
    code = file->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    // A table at 0x5000 of 0x1A00 bytes passes only in a file of exactly 0x6A00 bytes.
    if (std::uint64_t{certTableOffset} + certTableSize != fileSize) {
        return qsig::Mismatch;
    }
    code = ComputeFileDigest();
    if (OrnFailed(code)) {
        return code;
    }
    return CompareDigest(digestNode, digest.Data(), digest.Size());
}

OrnCode CQPeSignedFile::GetFileDigest(OrnMemoryStream* algorithm, IOrnStream* stream)
{
    if (root == nullptr) {
        return rc::BadData;
    }
    if (algorithm == nullptr || stream == nullptr) {
        return rc::BadArgument;
    }
    OrnMemoryStream signedDigest;
    // Only the algorithm is wanted from the signature. The recorded digest is dropped, and the
    // stream receives the one computed from the file, unlike in the base class, which hands out
    // the recorded one.
    OrnCode code = root->GetIndirectDigest(algorithm, &signedDigest);
    if (OrnSucceeded(code)) {
        code = ComputeFileDigest();
    }
    if (OrnSucceeded(code)) {
        code = stream->SetSize(digest.Size());
    }
    std::uint64_t written = 0;
    if (OrnSucceeded(code)) {
        code = stream->WriteAt(0, digest.Data(), digest.Size(), &written);
    }
    return code;
}

OrnCode CQPeSignedFile::QueryInstallerType(const std::uint16_t* codes, std::uint64_t count, bool flag,
                                           bool* found)
{
    if (found == nullptr) {
        return rc::BadArgument;
    }
    *found = false;
    if (opened == 0) {
        return rc::NotOpened;
    }
    if (certTableSize == 0) {
        return rc::Ok;
    }
    if (certTableOffset < headerEndMark && flag) {
        *found = true;
        return rc::Ok;
    }
    if (count == 0 || codes == nullptr) {
        return rc::Ok;
    }
    CQMappedFileWindow window;
    window.Attach(file);
    CQInstallerScanState state;
    state.mode = 128;
    state.stream = file;
    state.window = &window;
    state.startOffset = blobOffset;
    state.offset = blobOffset;
    state.remaining = certTableSize;
    for (;;) {
        std::uint16_t type = 0;
        std::uint32_t value = 0;
        std::uint64_t at = 0;
        const OrnCode code = ScanInstallerSignature(&state, &type, &value, &at);
        // Tested ahead of the failure check, because the end of the scan is the normal way to find
        // nothing and must answer Ok.
        if (code == qsig::ScannerDone) {
            return rc::Ok;
        }
        if (OrnFailed(code)) {
            return code;
        }
        // Type 0 is not matched even if the caller's list contains it; the scan goes on from the
        // position held in state.
        if (type != 0 && std::find(codes, codes + count, type) != codes + count) {
            *found = true;
            return rc::Ok;
        }
    }
}
