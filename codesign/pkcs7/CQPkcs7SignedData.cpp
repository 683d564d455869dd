/*
 * Checks the structure of a SignedData and answers for its first signer: chains, signatures, time
 * stamp and file digest. Validate walks the children in order and, once all are read, calls
 * LinkCertificates to build the signer's chain and, if there is a countersigner, the second chain.
 * The verify and recover methods take the certificate at the front of those chains, so they need a
 * successful Validate first. A time-stamp token holds a nested SignedData of this same class,
 * which is asked for its own signature, certificates and time. Only `timestamp` is worked out
 * later, on first request, and then kept.
 */
#include "codesign/pkcs7/CQPkcs7SignedData.h"

#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerTime.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"

namespace {

// Time stamps are counted in units of 100 ns since 1601, as in a Windows FILETIME, hence ten
// million to the second.
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

} // namespace

OrnCode CQPkcs7SignedData::Reset()
{
    version = nullptr;
    digestAlgorithms = nullptr;
    encapContentInfo = nullptr;
    certificates = nullptr;
    crls = nullptr;
    signerInfos = nullptr;
    // Zero stands for "not worked out yet", so HasTimestamp reads the attributes again after a
    // reset.
    timestamp = 0;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7SignedData::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                           std::uint32_t position)
{
    // The two SETs are told apart by position alone: at 1 it is the digest algorithms, anywhere
    // else the signer infos. These have no fixed place, because certificates [0] and CRLs [1] are
    // optional: with certificates only they stand at 4, with both at 5.
    if (h.tag == dertag::Integer && position == 0) {
        *factory = &MakeDerNode<CQDerInteger>;
    } else if (h.tag == dertag::Set && position == 1) {
        *factory = &MakeDerNode<CQPkcs7DigestAlgorithms>;
    } else if (h.tag == dertag::Sequence && position == 2) {
        *factory = &MakeDerNode<CQPkcs7EncapsulatedContentInfo>;
    } else if (h.tag == dertag::Set) {
        *factory = &MakeDerNode<CQPkcs7SignerInfos>;
    } else if (h.tag == dertag::Context0 && position >= 3) {
        *factory = &MakeDerNode<CQPkcs7CertificateSet>;
    } else if (h.tag == dertag::Context1 && position >= 3) {
        *factory = &CQDerNode::MakePlain;
    } else {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// The first three elements are mandatory and come in fixed order; the loop then takes the rest by
// tag. After each NextChildNode a null entry means the children have ended, while an entry with a
// null node means an element that no node was made for. The two get different codes.
OrnCode CQPkcs7SignedData::Validate()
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
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (node == nullptr) {
        return qsig::NoMoreChildren;
    }
    if (node->Tag() != dertag::Integer) {
        return qsig::BadStructure;
    }
    // The value is checked on the bare node before the cast, so an unsupported version ends the
    // walk before any later element is read.
    code = CheckVersion(node);
    if (OrnFailed(code)) {
        return code;
    }
    version = DerAs<CQDerInteger>(node, derkind::Integer);
    if (version == nullptr) {
        return rc::BadData;
    }
    code = version->RecordRange();
    if (OrnSucceeded(code)) {
        code = NextChildNode(&entry, &node);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (node == nullptr) {
        return rc::BadData;
    }
    digestAlgorithms = node->Tag() == dertag::Set
                           ? DerAs<CQPkcs7DigestAlgorithms>(node, derkind::DigestAlgorithms)
                           : nullptr;
    if (digestAlgorithms == nullptr) {
        return qsig::BadStructure;
    }
    code = digestAlgorithms->RecordRange();
    if (OrnSucceeded(code)) {
        code = NextChildNode(&entry, &node);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (node == nullptr) {
        return rc::BadData;
    }
    // Unlike the two elements before it, this one isn't recorded as a range here; its own Validate
    // records the parts that matter.
    encapContentInfo = node->Tag() == dertag::Sequence
                           ? DerAs<CQPkcs7EncapsulatedContentInfo>(node, derkind::EncapsulatedContentInfo)
                           : nullptr;
    if (encapContentInfo == nullptr) {
        return qsig::BadStructure;
    }
    for (;;) {
        code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        // Linking waits for the end of the children because it needs the certificates and the
        // signer infos together, and the signer infos come last. Its result is the result of
        // Validate, so a signature whose chain can't be built doesn't open.
        if (entry == nullptr) {
            return LinkCertificates();
        }
        if (node == nullptr) {
            return rc::BadData;
        }
        switch (node->Tag()) {
        case dertag::Set:
            signerInfos = DerAs<CQPkcs7SignerInfos>(node, derkind::SignerInfos);
            if (signerInfos == nullptr) {
                return qsig::BadStructure;
            }
            break;
        case dertag::Context0:
            certificates = DerAs<CQPkcs7CertificateSet>(node, derkind::CertificateSet);
            if (certificates == nullptr) {
                return qsig::BadStructure;
            }
            break;
        case dertag::Context1:
            // Kept as a plain node; nothing in the methods here reads inside it.
            crls = node;
            break;
        default:
            return qsig::BadStructure;
        }
    }
}

// Accepts version 1, used by PKCS #7, and 3, which CMS prescribes when the content type is not
// plain data, as in time-stamp tokens. Any other value is a structure error.
OrnCode CQPkcs7SignedData::CheckVersion(CQDerNode* integer)
{
    if (integer == nullptr) {
        return rc::BadArgument;
    }
    if (integer->Tag() != dertag::Integer) {
        return qsig::BadStructure;
    }
    CQMappedFileWindow* w = nullptr;
    OrnCode code = integer->GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr) {
        return rc::BadData;
    }
    CQDerExtents e;
    code = integer->GetExtents(&e);
    if (OrnFailed(code)) {
        return code;
    }
    // At least one octet is needed to have a value, and more than eight would shift the leading
    // ones out of the 64-bit result.
    if (e.contentLength == 0 || e.contentLength > 8) {
        return qsig::BadStructure;
    }
    // Maps the window at the value, past tag and length, so that data[0] is the first value octet.
    // The encoding 02 01 03 has a content length of 1 and gives 3.
    code = integer->MapWindowAt(e.headerLength, w, e.contentLength);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < e.contentLength; ++i) {
        value = (value << 8) | w->data[i];
    }
    return (value == 1 || value == 3) ? rc::Ok : qsig::BadStructure;
}

// Every question about "the signer" goes through here, so they all concern the same SignerInfo,
// the first. Success guarantees a signer that is not null, and the callers use it without a check
// of their own.
OrnCode CQPkcs7SignedData::FirstSigner(CQPkcs7SignerInfo** signer)
{
    *signer = nullptr;
    if (signerInfos == nullptr) {
        return qsig::BadStructure;
    }
    const OrnCode code = signerInfos->GetFirstSigner(signer);
    if (OrnFailed(code)) {
        return code;
    }
    return *signer != nullptr ? rc::Ok : qsig::BadStructure;
}

// Finds the element inside the first unauthenticated attribute: a SignerInfo for a classic
// countersignature, a wrapped ContentInfo for a time-stamp token. The signer must have
// unauthenticated attributes, as they are dereferenced unchecked; both callers test for that
// first.
OrnCode CQPkcs7SignedData::Countersigner(CQPkcs7SignerInfo* signer, CQPkcs7UnauthenticatedAttribute** attribute,
                                         CQPkcs7SignerInfo** countersigner)
{
    *attribute = signer->GetUnauthenticatedAttributes()->GetFirstAttribute();
    if (*attribute == nullptr) {
        return qsig::BadStructure;
    }
    CQPkcs7SignerInfos* value = (*attribute)->GetValue();
    if (value == nullptr) {
        return qsig::BadStructure;
    }
    const OrnCode code = value->GetFirstSigner(countersigner);
    // An attribute without a value is malformed. NoMoreChildren is turned into BadStructure here
    // because GetTimestampTime uses that code to say that there is no time stamp.
    if (code == qsig::NoMoreChildren || (OrnSucceeded(code) && *countersigner == nullptr)) {
        return qsig::BadStructure;
    }
    return code;
}

// Builds the signer's chain by issuer and serial number from the embedded certificates, then fills
// the countersigner's chain in one of two ways. A classic countersigner has its certificates in
// this same set; a token brings a set of its own.
OrnCode CQPkcs7SignedData::LinkCertificates()
{
    CQPkcs7SignerInfo* signer = nullptr;
    OrnCode code = FirstSigner(&signer);
    if (OrnFailed(code)) {
        return code;
    }
    if (certificates == nullptr) {
        return qsig::BadStructure;
    }
    CQPkcs7IssuerAndSerialNumber* issuerAndSerial = signer->GetIssuerAndSerialNumber();
    CQCertChain* chain = nullptr;
    certificates->GetSignerChain(&chain);
    if (issuerAndSerial == nullptr || chain == nullptr) {
        return qsig::BadStructure;
    }
    code = certificates->BuildChain(issuerAndSerial, chain);
    if (OrnFailed(code)) {
        return code;
    }
    // A signature without unauthenticated attributes has no countersigner. That is valid, and its
    // countersigner chain is left as it was.
    if (signer->GetUnauthenticatedAttributes() == nullptr) {
        return rc::Ok;
    }
    CQPkcs7UnauthenticatedAttribute* attribute = nullptr;
    CQPkcs7SignerInfo* countersigner = nullptr;
    code = Countersigner(signer, &attribute, &countersigner);
    if (OrnFailed(code)) {
        return code;
    }
    CQCertChain* counterChain = nullptr;
    certificates->GetCounterSignerChain(&counterChain);
    if (attribute->attributeKind == CQPkcs7UnauthenticatedAttribute::kCountersignature) {
        CQPkcs7IssuerAndSerialNumber* counterIssuer = countersigner->GetIssuerAndSerialNumber();
        if (counterIssuer == nullptr || counterChain == nullptr) {
            return qsig::BadStructure;
        }
        return certificates->BuildChain(counterIssuer, counterChain);
    }
    if (attribute->attributeKind != CQPkcs7UnauthenticatedAttribute::kTimeStampToken) {
        return qsig::BadStructure;
    }
    // The token's SignedData built its own signer chain when it was validated. That chain is
    // copied here, so that questions about the countersigner's chain are answered from this node
    // for both kinds of time stamp.
    CQPkcs7ContentInfoContent* token = countersigner->GetContent();
    CQPkcs7SignedData* tokenData = token != nullptr ? token->GetSignedData() : nullptr;
    CQPkcs7CertificateSet* tokenCertificates = tokenData != nullptr ? tokenData->GetCertificates() : nullptr;
    if (tokenCertificates == nullptr) {
        return qsig::BadStructure;
    }
    CQCertChain* tokenChain = nullptr;
    tokenCertificates->GetSignerChain(&tokenChain);
    if (counterChain == nullptr || tokenChain == nullptr) {
        return qsig::BadStructure;
    }
    // Inserting a container's own range into itself is not allowed, so a shared chain is left as
    // it is.
    if (counterChain == tokenChain) {
        return rc::Ok;
    }
    try {
        // Appends: with an empty countersigner chain and a token chain of three certificates, the
        // result has three. Running out of memory is turned into a code, so no exception leaves
        // this method.
        counterChain->insert(counterChain->end(), tokenChain->begin(), tokenChain->end());
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQPkcs7SignedData::GetSignerChainLength(std::uint64_t* count)
{
    *count = 0;
    return certificates != nullptr ? certificates->GetSignerChainLength(count) : rc::BadData;
}

OrnCode CQPkcs7SignedData::GetCounterSignerChainLength(std::uint64_t* count)
{
    *count = 0;
    return certificates != nullptr ? certificates->GetCounterSignerChainLength(count) : rc::BadData;
}

// Without certificates this fails and leaves `out` untouched, whereas the two length methods set
// their count to zero first.
OrnCode CQPkcs7SignedData::GetSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                              std::uint32_t itemKind)
{
    return certificates != nullptr ? certificates->GetSignerChainItem(out, index, itemKind) : rc::BadData;
}

OrnCode CQPkcs7SignedData::GetCounterSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                     std::uint32_t itemKind)
{
    return certificates != nullptr ? certificates->GetCounterSignerChainItem(out, index, itemKind) : rc::BadData;
}

// Three links are checked in turn: the signatures along the chain, the signer's signature with the
// key of the chain's first certificate, and the digest of the content. The first failure ends the
// check.
OrnCode CQPkcs7SignedData::VerifySignature()
{
    CQPkcs7SignerInfo* signer = nullptr;
    OrnCode code = FirstSigner(&signer);
    if (OrnFailed(code)) {
        return code;
    }
    if (certificates == nullptr || certificates->signerChain.empty()) {
        return qsig::BadStructure;
    }
    code = certificates->VerifyChainSignatures(&certificates->signerChain);
    if (OrnSucceeded(code)) {
        code = signer->VerifySignature(certificates->signerChain.front().certificate);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (encapContentInfo == nullptr) {
        return qsig::BadStructure;
    }
    // With authenticated attributes, a PKCS #7 signature covers those and not the content itself.
    // Comparing the messageDigest attribute with the real digest is what ties the content to the
    // signature; without it, changed content would still pass the steps above. A signer without
    // that attribute is refused.
    CQDerNode* messageDigest = nullptr;
    signer->GetMessageDigestValue(&messageDigest);
    if (signer->GetDigestAlgorithm() == nullptr || messageDigest == nullptr) {
        return qsig::BadStructure;
    }
    return encapContentInfo->VerifyContentDigest(messageDigest, signer->GetDigestAlgorithm());
}

// Success also covers a signature with no countersigner at all, so it doesn't prove that a time
// stamp exists; HasTimestamp answers that.
OrnCode CQPkcs7SignedData::VerifyCountersignature()
{
    CQPkcs7SignerInfo* signer = nullptr;
    OrnCode code = FirstSigner(&signer);
    if (OrnFailed(code)) {
        return code;
    }
    if (signer->GetUnauthenticatedAttributes() == nullptr) {
        return rc::Ok;
    }
    CQPkcs7UnauthenticatedAttribute* attribute = nullptr;
    CQPkcs7SignerInfo* countersigner = nullptr;
    code = Countersigner(signer, &attribute, &countersigner);
    if (OrnFailed(code)) {
        return code;
    }
    // A classic countersignature signs the value of the first signer's signature. So after its
    // chain and its own signature, its message digest must match the signer's encrypted digest.
    if (countersigner->GetMode() == CQPkcs7SignerInfo::kSignerInfo) {
        if (certificates == nullptr || certificates->counterSignerChain.empty()) {
            return qsig::BadStructure;
        }
        code = certificates->VerifyChainSignatures(&certificates->counterSignerChain);
        if (OrnSucceeded(code)) {
            code = countersigner->VerifySignature(certificates->counterSignerChain.front().certificate);
        }
        if (OrnSucceeded(code)) {
            code = signer->GetEncryptedDigest() != nullptr
                       ? countersigner->VerifyMessageDigestOf(signer->GetEncryptedDigest())
                       : qsig::BadStructure;
        }
        return code;
    }
    if (countersigner->GetMode() == CQPkcs7SignerInfo::kContentInfo && countersigner->GetContent() != nullptr) {
        code = countersigner->GetContent()->VerifySignature();
        if (OrnFailed(code)) {
            return code;
        }
        if (signer->GetEncryptedDigest() == nullptr) {
            return qsig::BadStructure;
        }
        // The token's signature only proves the token genuine. The imprint must also match this
        // signer's signature, or a valid token issued for another signature would be accepted.
        return countersigner->GetContent()->VerifyTimestampImprint(signer->GetEncryptedDigest());
    }
    return qsig::BadStructure;
}

// Recovers the block with the key of the signer's certificate, the front of the chain. `algorithm`
// receives the signer's digest algorithm and stays null on failure.
OrnCode CQPkcs7SignedData::RecoverSignerSignatureBlock(OrnMemoryStream* block,
                                                       CQDerAlgorithmIdentifier** algorithm)
{
    if (algorithm == nullptr) {
        return rc::BadArgument;
    }
    *algorithm = nullptr;
    CQPkcs7SignerInfo* signer = nullptr;
    OrnCode code = FirstSigner(&signer);
    if (OrnFailed(code)) {
        return code;
    }
    if (certificates == nullptr || certificates->signerChain.empty()) {
        return qsig::BadStructure;
    }
    code = signer->RecoverSignatureBlock(certificates->signerChain.front().certificate, block);
    if (OrnFailed(code)) {
        return code;
    }
    *algorithm = signer->GetDigestAlgorithm();
    return rc::Ok;
}

// Besides answering the question, this works out the time and stores it in `timestamp`, from which
// later calls answer at once. No unauthenticated attributes means success with `has` false. If
// there is an attribute but no time can be read from it, that is an error and not a "no".
OrnCode CQPkcs7SignedData::HasTimestamp(bool* has)
{
    if (has == nullptr) {
        return rc::BadArgument;
    }
    if (timestamp != 0) {
        *has = true;
        return rc::Ok;
    }
    *has = false;
    CQPkcs7SignerInfo* signer = nullptr;
    OrnCode code = FirstSigner(&signer);
    // Whatever stopped the lookup of the signer, the caller is told of a structure error.
    if (OrnFailed(code)) {
        return qsig::BadStructure;
    }
    CQPkcs7UnauthenticatedAttributes* attributes = signer->GetUnauthenticatedAttributes();
    if (attributes == nullptr) {
        return rc::Ok;
    }
    CQPkcs7UnauthenticatedAttribute* attribute = attributes->GetFirstAttribute();
    if (attribute == nullptr || attribute->GetValue() == nullptr) {
        return rc::BadData;
    }
    CQPkcs7SignerInfo* element = nullptr;
    attribute->GetValue()->GetFirstSigner(&element);
    if (element == nullptr) {
        return qsig::BadStructure;
    }
    if (attribute->attributeKind == CQPkcs7UnauthenticatedAttribute::kCountersignature) {
        // The signing time is an authenticated attribute, so a countersigner without any has no
        // time to give. GetTimestampTime passes this code on, and its caller sees the same answer
        // as for a signature without a time stamp.
        if (element->authenticatedAttributes == nullptr) {
            return qsig::NoMoreChildren;
        }
        CQDerNode* signingTime = nullptr;
        element->GetSigningTimeValue(&signingTime);
        if (signingTime == nullptr) {
            return qsig::BadStructure;
        }
        std::int64_t t = 0;
        code = UtcTimeToTimeT(signingTime, &t);
        if (OrnFailed(code)) {
            return code;
        }
        // The sum is formed in signed arithmetic, so times before 1970 come out right as well. For
        // 2000-01-01 00:00 UTC, t is 946684800; adding 11644473600 gives 12591158400 seconds,
        // stored as 125911584000000000.
        timestamp = static_cast<std::uint64_t>(t + static_cast<std::int64_t>(kSecondsFrom1601To1970)) *
                    kTicksPerSecond;
        *has = true;
        return rc::Ok;
    }
    if (attribute->attributeKind == CQPkcs7UnauthenticatedAttribute::kTimeStampToken) {
        // Steps down from the token to its SignedData, its content and the TSTInfo. Each step
        // passes a null on, so one test at the end catches a break at any level, including a token
        // whose content is not a TSTInfo.
        CQPkcs7ContentInfoContent* token = element->GetContent();
        CQPkcs7SignedData* tokenData = token != nullptr ? token->GetSignedData() : nullptr;
        CQPkcs7EncapsulatedContentInfo* encap = tokenData != nullptr ? tokenData->GetEncapsulatedContent() : nullptr;
        CQTstInfo* info = encap != nullptr ? encap->GetTstInfo() : nullptr;
        CQDerTime* genTime = info != nullptr ? info->GetGenTime() : nullptr;
        if (genTime == nullptr) {
            return qsig::BadStructure;
        }
        std::uint64_t when = 0;
        code = genTime->ToTime(&when);
        if (OrnFailed(code)) {
            return code;
        }
        timestamp = when;
        *has = true;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// Runs HasTimestamp if no time is stored yet. `time` is zero on every failure, and a signature
// without a time stamp gives NoMoreChildren instead of success with zero.
OrnCode CQPkcs7SignedData::GetTimestampTime(std::uint64_t* time)
{
    if (time == nullptr) {
        return rc::BadArgument;
    }
    *time = 0;
    if (timestamp == 0) {
        bool has = false;
        const OrnCode code = HasTimestamp(&has);
        if (OrnFailed(code)) {
            return code;
        }
        if (!has) {
            return qsig::NoMoreChildren;
        }
    }
    *time = timestamp;
    return rc::Ok;
}

// The codes of the encapsulated content pass through unchanged, among them NoMoreChildren for
// content that carries no file digest.
OrnCode CQPkcs7SignedData::GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest)
{
    if (encapContentInfo == nullptr) {
        return rc::BadData;
    }
    return encapContentInfo->GetIndirectDigestNodes(algorithm, digest);
}
