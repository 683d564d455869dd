/*
 * Implements the outermost PKCS #7 structure, a content type followed by a [0] wrapper around the
 * signed data, and the entry points for querying and verifying a signature. Validate on the
 * wrapper caches the SignedData node, and Validate on the root caches the wrapper; after that
 * nearly every call is forwarded to SignedData. Calls made before validation or after Reset find a
 * null pointer and answer BadData. Two methods do work of their own: one checks a time-stamp
 * imprint against a signature value, the other copies the indirect digest into caller streams.
 */
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"

#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerDigest.h"

#include <cstring>

// ---- [0] EXPLICIT content ----

OrnCode CQPkcs7ContentInfoContent::Reset()
{
    // Clearing this pointer makes all the forwarding methods below answer BadData until Validate
    // has run again.
    signedData = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7ContentInfoContent::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                   std::uint8_t*, std::uint32_t)
{
    if (h.tag == dertag::Sequence) {
        *factory = &MakeDerNode<CQPkcs7SignedData>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// Resolves child 0 to the SignedData node. The wrapper's own tag is not tested here, because the
// root's GetChildFactory builds this class only for a [0] header.
OrnCode CQPkcs7ContentInfoContent::Validate()
{
    CQDerChildEntry* entry = nullptr;
    const OrnCode code = ChildAt(0, &entry);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (entry->node == nullptr) {
        return rc::BadData;
    }
    signedData = DerAs<CQPkcs7SignedData>(entry->node, derkind::SignedData);
    return signedData != nullptr ? rc::Ok : qsig::BadStructure;
}

// This and the following forwarders share one pattern: without a SignedData node they return
// BadData and leave the caller's output untouched, except where a method clears it first.
OrnCode CQPkcs7ContentInfoContent::GetSignerChainLength(std::uint64_t* count)
{
    return signedData != nullptr ? signedData->GetSignerChainLength(count) : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::GetCounterSignerChainLength(std::uint64_t* count)
{
    return signedData != nullptr ? signedData->GetCounterSignerChainLength(count) : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::VerifySignature()
{
    return signedData != nullptr ? signedData->VerifySignature() : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::VerifyCountersignature()
{
    return signedData != nullptr ? signedData->VerifyCountersignature() : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::RecoverSignerSignatureBlock(OrnMemoryStream* block,
                                                               CQDerAlgorithmIdentifier** algorithm)
{
    return signedData != nullptr ? signedData->RecoverSignerSignatureBlock(block, algorithm) : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                          CQDerOctetString** digest)
{
    return signedData != nullptr ? signedData->GetIndirectDigestNodes(algorithm, digest) : rc::BadData;
}

// The output is set before the null test, so a caller that reads it after a failure sees false and
// not an uninitialised value.
OrnCode CQPkcs7ContentInfoContent::HasTimestamp(bool* has)
{
    *has = false;
    return signedData != nullptr ? signedData->HasTimestamp(has) : rc::BadData;
}

OrnCode CQPkcs7ContentInfoContent::GetTimestampTime(std::uint64_t* time)
{
    *time = 0;
    return signedData != nullptr ? signedData->GetTimestampTime(time) : rc::BadData;
}

// Checks that a time stamp belongs to a given signature. This node is the token's content: the
// message imprint in its TSTInfo must equal the digest of the content bytes of signatureValue,
// computed with the algorithm the imprint names. A difference gives Mismatch, a missing piece
// BadData.
OrnCode CQPkcs7ContentInfoContent::VerifyTimestampImprint(CQDerNode* signatureValue)
{
    if (signatureValue == nullptr) {
        return rc::BadArgument;
    }
    if (signedData == nullptr) {
        return rc::BadData;
    }
    // Each step down from SignedData to the imprint may yield null, and a null is carried through
    // to the single test below. Signed data that holds no TSTInfo therefore ends as BadData.
    CQPkcs7EncapsulatedContentInfo* encap = signedData->GetEncapsulatedContent();
    CQTstInfo* info = encap != nullptr ? encap->GetTstInfo() : nullptr;
    CQDigestInfo* imprint = info != nullptr ? info->GetMessageImprint() : nullptr;
    if (imprint == nullptr) {
        return rc::BadData;
    }
    CQDerAlgorithmIdentifier* algorithm = nullptr;
    CQDerOctetString* digest = nullptr;
    OrnCode code = imprint->GetDigest(&algorithm, &digest);
    if (OrnFailed(code)) {
        return code;
    }
    if (algorithm == nullptr || digest == nullptr) {
        return rc::BadData;
    }
    CQDerExtents de;
    CQDerExtents se;
    const std::uint8_t* dp = nullptr;
    const std::uint8_t* sp = nullptr;
    code = digest->GetEncoding(&de, &dp);
    if (OrnSucceeded(code)) {
        code = signatureValue->GetEncoding(&se, &sp);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // An empty signature value is refused, since hashing zero bytes would still produce a
    // well-formed digest to compare with.
    if (dp == nullptr || sp == nullptr || se.contentLength == 0) {
        return rc::BadData;
    }
    const EVP_MD* md = nullptr;
    code = DigestForAlgorithm(algorithm, qsig::BadSignatureAlgorithm, &md);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t computed[EVP_MAX_MD_SIZE];
    unsigned int computedLength = 0;
    // The hash covers the content only, without tag and length bytes. A 256-byte OCTET STRING
    // starts with 04 82 01 00, so headerLength is 4 and the 256 bytes from sp + 4 are hashed.
    code = DigestBytes(md, sp + se.headerLength, se.contentLength, computed, &computedLength);
    if (OrnFailed(code)) {
        return code;
    }
    // The lengths are compared first so that memcmp cannot read past a short imprint: with SHA-256
    // computedLength is 32, and a 20-byte imprint is a Mismatch before any byte is compared.
    if (de.contentLength != computedLength || std::memcmp(dp + de.headerLength, computed, computedLength) != 0) {
        return qsig::Mismatch;
    }
    return rc::Ok;
}

// ---- root ----

OrnCode CQPkcs7ContentInfo::Reset()
{
    contentType = nullptr;
    content = nullptr;
    return CQDerNode::Reset();
}

// Chooses by tag alone and ignores the position, so a [0] before the OID passes here; it is
// Validate that enforces the order.
OrnCode CQPkcs7ContentInfo::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                            std::uint32_t)
{
    if (h.tag == dertag::ObjectId) {
        *factory = &MakeDerNode<CQPkcs7ContentInfoType>;
    } else if (h.tag == dertag::Context0) {
        *factory = &MakeDerNode<CQPkcs7ContentInfoContent>;
    } else {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// Requires exactly two children in order, content type and then content. The entry variable is the
// cursor of the walk and has to be carried unchanged from one NextChildNode call to the next.
OrnCode CQPkcs7ContentInfo::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    // The static_cast is valid only because AsKind has confirmed the kind; a null from AsKind
    // stays null through the cast.
    contentType = node != nullptr ? static_cast<CQPkcs7ContentInfoType*>(node->AsKind(derkind::ContentInfoType))
                                  : nullptr;
    if (contentType == nullptr) {
        return qsig::BadStructure;
    }
    code = contentType->RecordRange();
    if (OrnSucceeded(code)) {
        code = NextChildNode(&entry, &node);
    }
    if (OrnFailed(code)) {
        return code;
    }
    content = DerAs<CQPkcs7ContentInfoContent>(node, derkind::ContentInfoContent);
    if (content == nullptr) {
        return qsig::BadStructure;
    }
    // A third step must find the end of the children, shown by a null entry. Anything after the
    // content makes the structure invalid.
    code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    return entry == nullptr ? rc::Ok : qsig::BadStructure;
}

// Common guard of the root's forwarding methods. On success *out is not null, which is why they
// use it without another test; on failure they return BadData and SignedData is not called.
OrnCode CQPkcs7ContentInfo::Signed(CQPkcs7SignedData** out)
{
    *out = content != nullptr ? content->GetSignedData() : nullptr;
    return *out != nullptr ? rc::Ok : rc::BadData;
}

OrnCode CQPkcs7ContentInfo::GetSignerChainLength(std::uint64_t* count)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetSignerChainLength(count);
}

OrnCode CQPkcs7ContentInfo::GetCounterSignerChainLength(std::uint64_t* count)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetCounterSignerChainLength(count);
}

OrnCode CQPkcs7ContentInfo::GetSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                               std::uint32_t itemKind)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetSignerChainItem(out, index, itemKind);
}

OrnCode CQPkcs7ContentInfo::GetCounterSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                      std::uint32_t itemKind)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetCounterSignerChainItem(out, index, itemKind);
}

OrnCode CQPkcs7ContentInfo::VerifySignature()
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->VerifySignature();
}

OrnCode CQPkcs7ContentInfo::VerifyCountersignature()
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->VerifyCountersignature();
}

OrnCode CQPkcs7ContentInfo::RecoverSignerSignatureBlock(OrnMemoryStream* block,
                                                        CQDerAlgorithmIdentifier** algorithm)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->RecoverSignerSignatureBlock(block, algorithm);
}

// The flag is cleared before the lookup, so it reads false even when there is no signed data to
// ask.
OrnCode CQPkcs7ContentInfo::HasTimestamp(bool* has)
{
    *has = false;
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->HasTimestamp(has);
}

OrnCode CQPkcs7ContentInfo::GetTimestampTime(std::uint64_t* time)
{
    *time = 0;
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetTimestampTime(time);
}

OrnCode CQPkcs7ContentInfo::GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest)
{
    CQPkcs7SignedData* data = nullptr;
    const OrnCode code = Signed(&data);
    return OrnFailed(code) ? code : data->GetIndirectDigestNodes(algorithm, digest);
}

// Gives the caller copies of the digest algorithm and the digest in its own streams, whereas
// GetIndirectDigestNodes returns pointers to nodes of the tree.
OrnCode CQPkcs7ContentInfo::GetIndirectDigest(OrnMemoryStream* algorithmOut, OrnMemoryStream* digestOut)
{
    if (algorithmOut == nullptr || digestOut == nullptr) {
        return rc::BadArgument;
    }
    CQDerAlgorithmIdentifier* algorithm = nullptr;
    CQDerOctetString* digest = nullptr;
    OrnCode code = GetIndirectDigestNodes(&algorithm, &digest);
    if (OrnFailed(code)) {
        return code;
    }
    if (algorithm == nullptr || digest == nullptr) {
        return rc::BadData;
    }
    // The algorithm is written first, so a later failure can leave algorithmOut filled while
    // digestOut is not; use both only when the result is a success.
    code = algorithm->CopyAlgorithm(algorithmOut);
    if (OrnFailed(code)) {
        return code;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    code = digest->GetEncoding(&e, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr) {
        return rc::BadData;
    }
    // The stream is sized before the copy because memcpy writes straight into its buffer. Only
    // content bytes are taken: a 20-byte digest encoded as 04 14 and 20 bytes has headerLength 2,
    // and the copy starts at p + 2. An empty digest gives an empty stream and no copy.
    code = digestOut->SetSize(e.contentLength);
    if (OrnSucceeded(code) && e.contentLength != 0) {
        std::memcpy(digestOut->Data(), p + e.headerLength, e.contentLength);
    }
    return code;
}
