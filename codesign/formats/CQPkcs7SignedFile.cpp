/*
 * Holds the PKCS #7 work that does not depend on the file format. A derived handler's Open calls
 * OpenRoot to build the signature tree, which this class owns, and the query methods check that it
 * exists and pass the question on. VerifyDigest joins the two sides: it checks the
 * countersignature and signature in the tree, then calls the format's VerifyFileDigest, and
 * remembers the outcome. The helpers at the end look up the digest a node names and compare a
 * computed digest with the recorded one.
 */
#include "codesign/formats/CQPkcs7SignedFile.h"

#include "codesign/QSignatureErrorCode.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>

CQPkcs7SignedFile::~CQPkcs7SignedFile()
{
    DropRoot();
}

void CQPkcs7SignedFile::DropRoot()
{
    delete root;
    // The null pointer is what NeedRoot reads as "no signature", and it makes a second call
    // harmless.
    root = nullptr;
}

OrnCode CQPkcs7SignedFile::NeedRoot() const
{
    if (opened == 0) {
        return rc::NotOpened;
    }
    // Keeps two cases apart: a file not yet opened, and one that opened well but carries no
    // signature.
    return root == nullptr ? qsig::NoSignature : rc::Ok;
}

OrnCode CQPkcs7SignedFile::OpenRoot(IOrnStream* source, std::uint64_t offset, CQDerNode::RangeList* ranges)
{
    DropRoot();
    root = new (std::nothrow) CQPkcs7ContentInfo(source, offset, ranges);
    if (root == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = root->Open();
    // A tree that fails to open is dropped at once, so a root that is set after this call has been
    // opened successfully.
    if (OrnFailed(code)) {
        DropRoot();
    }
    return code;
}

OrnCode CQPkcs7SignedFile::GetSignerChainLength(std::uint64_t* count)
{
    const OrnCode code = NeedRoot();
    return OrnFailed(code) ? code : root->GetSignerChainLength(count);
}

OrnCode CQPkcs7SignedFile::GetCounterSignerChainLength(std::uint64_t* count)
{
    const OrnCode code = NeedRoot();
    return OrnFailed(code) ? code : root->GetCounterSignerChainLength(count);
}

OrnCode CQPkcs7SignedFile::GetSignerChainItem(const QCertItemRecord** item, std::int32_t index, QCertItemKind kind)
{
    const OrnCode code = NeedRoot();
    return OrnFailed(code) ? code : root->GetSignerChainItem(item, index, kind);
}

OrnCode CQPkcs7SignedFile::GetCounterSignerChainItem(const QCertItemRecord** item, std::int32_t index,
                                                     QCertItemKind kind)
{
    const OrnCode code = NeedRoot();
    return OrnFailed(code) ? code : root->GetCounterSignerChainItem(item, index, kind);
}

// Failures also answer false, so false does not prove that a readable signature lacks a timestamp.
bool CQPkcs7SignedFile::HasTimestamp()
{
    if (OrnFailed(NeedRoot())) {
        return false;
    }
    bool has = false;
    return OrnSucceeded(root->HasTimestamp(&has)) && has;
}

OrnCode CQPkcs7SignedFile::GetTimestampTime(std::uint64_t* time)
{
    // Unlike the queries above, a missing signature is answered here with NotOpened too.
    if (opened == 0 || root == nullptr) {
        return rc::NotOpened;
    }
    return root->GetTimestampTime(time);
}

OrnCode CQPkcs7SignedFile::GetFileDigest(OrnMemoryStream* algorithm, IOrnStream* stream)
{
    if (root == nullptr) {
        return rc::BadData;
    }
    if (algorithm == nullptr || stream == nullptr) {
        return rc::BadArgument;
    }
    OrnMemoryStream digest;
    OrnCode code = root->GetIndirectDigest(algorithm, &digest);
    if (OrnSucceeded(code)) {
        code = stream->SetSize(digest.Size());
    }
    std::uint64_t written = 0;
    // An empty digest still cuts the stream to size 0, but there is nothing to write.
    if (OrnSucceeded(code) && digest.Size() != 0) {
        code = stream->WriteAt(0, digest.Data(), digest.Size(), &written);
    }
    return code;
}

OrnCode CQPkcs7SignedFile::VerifyDigest()
{
    OrnCode code = NeedRoot();
    if (OrnFailed(code)) {
        return code;
    }
    // Failures are kept as well as successes, so after a mismatch further calls repeat that code
    // without new work.
    if (verifyResult) {
        return *verifyResult;
    }
    // Allocated before the checks run; if memory is short the pointer stays null and a later call
    // tries again.
    verifyResult.reset(new (std::nothrow) OrnCode(rc::Ok));
    if (!verifyResult) {
        return rc::OutOfMemory;
    }
    // The first failure skips the remaining steps and becomes the kept result, so the file is
    // hashed only after both signature checks succeed.
    code = root->VerifyCountersignature();
    if (OrnSucceeded(code)) {
        code = root->VerifySignature();
    }
    if (OrnSucceeded(code)) {
        code = VerifyFileDigest();
    }
    // Success with information is kept as plain success.
    *verifyResult = OrnFailed(code) ? code : rc::Ok;
    return *verifyResult;
}

OrnCode CQPkcs7SignedFile::DigestNodes(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest)
{
    *algorithm = nullptr;
    *digest = nullptr;
    const OrnCode code = root->GetIndirectDigestNodes(algorithm, digest);
    if (OrnFailed(code)) {
        return code;
    }
    // On success both pointers are non-null, so callers need no test of their own.
    return *algorithm == nullptr || *digest == nullptr ? rc::BadData : rc::Ok;
}

// The caller chooses the codes: `undecodable` for bytes that are no algorithm identifier,
// `unknown` for a valid one that OpenSSL has no digest for.
OrnCode CQPkcs7SignedFile::DigestOfNode(CQDerAlgorithmIdentifier* node, OrnCode undecodable, OrnCode unknown,
                                        const EVP_MD** md)
{
    *md = nullptr;
    CQDerExtents extents;
    const std::uint8_t* encoding = nullptr;
    const OrnCode code = node->GetEncoding(&extents, &encoding);
    if (OrnFailed(code)) {
        return code;
    }
    if (encoding == nullptr || extents.totalLength > 0x7FFFFFFF) {
        return undecodable;
    }
    const unsigned char* p = encoding;
    X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(extents.totalLength));
    if (algorithm == nullptr) {
        return undecodable;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const char* name = object != nullptr ? OBJ_nid2sn(OBJ_obj2nid(object)) : nullptr;
    const EVP_MD* found = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    // The object belongs to the algorithm, so from here on its pointer may be compared with null
    // but not followed. The digest found belongs to OpenSSL and stays valid.
    X509_ALGOR_free(algorithm);
    if (object == nullptr) {
        return undecodable;
    }
    if (found == nullptr || EVP_MD_get_size(found) <= 0) {
        return unknown;
    }
    *md = found;
    return rc::Ok;
}

OrnCode CQPkcs7SignedFile::CompareDigest(CQDerOctetString* node, const std::uint8_t* digest, std::uint64_t size)
{
    CQDerExtents extents;
    const std::uint8_t* encoding = nullptr;
    const OrnCode code = node->GetEncoding(&extents, &encoding);
    if (OrnFailed(code)) {
        return code;
    }
    if (encoding == nullptr) {
        return rc::BadData;
    }
    // The lengths are compared first, so memcmp does not run past the shorter side. The encoding
    // starts with tag and length: 04 20 before a 32-byte digest, so headerLength is 2 and
    // contentLength 32.
    const bool same = extents.contentLength == size &&
                      (size == 0 || std::memcmp(encoding + extents.headerLength, digest, size) == 0);
    return same ? rc::Ok : qsig::Mismatch;
}
