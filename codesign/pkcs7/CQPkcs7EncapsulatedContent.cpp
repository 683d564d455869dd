/*
 * Takes apart the encapsulated content of a signed data and checks it against the signer's digest.
 * CQPkcs7EncapsulatedContentInfo::Validate reads the content type first, sets `contentKind` from
 * it, and only then asks for the [0] element, because the child factory picks the wrapper class by
 * that kind. It leaves `content` at the element inside the wrapper, whose value octets
 * VerifyContentDigest hashes. The classes below it answer narrower questions: the Authenticode
 * file digest through GetIndirectDigestNodes, the imprint and time of a time-stamp token through
 * CQTstInfo.
 */
#include "codesign/pkcs7/CQPkcs7EncapsulatedContent.h"

#include "codesign/der/CQDerDigest.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

// The node of child `index` as kind `k`: `noEntry` when the children end
// before it, 0xE0010045 for an entry without node, 0xA0018FA7 for another
// kind.
template <class T>
OrnCode ChildAs(CQDerNode* parent, std::uint64_t index, std::uint32_t k, OrnCode noEntry, T** out)
{
    *out = nullptr;
    CQDerChildEntry* entry = nullptr;
    const OrnCode code = parent->ChildAt(index, &entry);
    if (OrnFailed(code)) {
        return code;
    }
    // The end of the children arrives as success with a null entry, so it has to be told apart
    // here from a failed read.
    if (entry == nullptr) {
        return noEntry;
    }
    if (entry->node == nullptr) {
        return rc::BadData;
    }
    *out = DerAs<T>(entry->node, k);
    return *out != nullptr ? rc::Ok : qsig::BadStructure;
}

} // namespace

// ---- DigestInfo ----

OrnCode CQDigestInfo::Reset()
{
    // The fields are cached lookups into the child nodes. They are cleared before the base resets,
    // so that none is left pointing at a child from before the reset.
    digestAlgorithm = nullptr;
    digestValue = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQDigestInfo::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                      std::uint32_t position)
{
    // Tag and position must both match. Any other element leaves `factory` as the caller set it
    // and still succeeds, unlike in CQTstInfo and CQPkcs7ExplicitContent, which refuse what they
    // don't expect.
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQDerAlgorithmIdentifier>;
    } else if (h.tag == dertag::OctetString && position == 1) {
        *factory = &MakeDerNode<CQDerOctetString>;
    }
    return rc::Ok;
}

// Looks up both children on the first call and keeps them for later ones. The outputs are set only
// when both were found, so a failure leaves both null. The same class serves for the Authenticode
// file digest and for the messageImprint of a TSTInfo, which have the same two fields.
OrnCode CQDigestInfo::GetDigest(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest)
{
    if (algorithm == nullptr || digest == nullptr) {
        return rc::BadArgument;
    }
    *algorithm = nullptr;
    *digest = nullptr;
    if (digestAlgorithm == nullptr) {
        const OrnCode code =
            ChildAs(this, 0, derkind::AlgorithmIdentifier, qsig::BadStructure, &digestAlgorithm);
        if (OrnFailed(code)) {
            return code;
        }
    }
    if (digestValue == nullptr) {
        const OrnCode code = ChildAs(this, 1, derkind::OctetString, qsig::BadStructure, &digestValue);
        if (OrnFailed(code)) {
            return code;
        }
    }
    *algorithm = digestAlgorithm;
    *digest = digestValue;
    return rc::Ok;
}

// ---- SpcIndirectDataContent ----

OrnCode CQSpcIndirectDataContent::Reset()
{
    indirectData = nullptr;
    messageDigest = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQSpcIndirectDataContent::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                  std::uint8_t*, std::uint32_t position)
{
    // Only the second element, the DigestInfo, gets a class of its own. The first is later fetched
    // as a plain node, since nothing here reads inside it.
    if (h.tag == dertag::Sequence && position == 1) {
        *factory = &MakeDerNode<CQDigestInfo>;
    }
    return rc::Ok;
}

// Requires element 0 as well as element 1, although only the DigestInfo is returned: content
// without its leading data element is malformed. Both are cached, so later calls read nothing
// again.
OrnCode CQSpcIndirectDataContent::GetMessageDigest(CQDigestInfo** out)
{
    *out = nullptr;
    if (indirectData == nullptr) {
        const OrnCode code = ChildAs(this, 0, derkind::Plain, qsig::BadStructure, &indirectData);
        if (OrnFailed(code)) {
            return code;
        }
    }
    if (messageDigest == nullptr) {
        const OrnCode code = ChildAs(this, 1, derkind::DigestInfo, qsig::BadStructure, &messageDigest);
        if (OrnFailed(code)) {
            return code;
        }
    }
    *out = messageDigest;
    return rc::Ok;
}

// ---- [0] EXPLICIT content ----

OrnCode CQPkcs7ExplicitContent::Reset()
{
    indirectData = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7ExplicitContent::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                                std::uint32_t position)
{
    // An EXPLICIT tag wraps exactly one element, so a second child, or a first that is no
    // SEQUENCE, is refused. Trust lists pass through here too and get the same node class. It has
    // no Validate of its own, so the fields inside are looked up only when GetMessageDigest is
    // called.
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQSpcIndirectDataContent>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

OrnCode CQPkcs7ExplicitContent::GetIndirectData(CQSpcIndirectDataContent** out)
{
    *out = nullptr;
    if (indirectData == nullptr) {
        const OrnCode code = ChildAs(this, 0, derkind::IndirectDataContent, qsig::BadStructure, &indirectData);
        if (OrnFailed(code)) {
            return code;
        }
    }
    *out = indirectData;
    return rc::Ok;
}

// ---- TSTInfo ----

OrnCode CQTstInfo::Reset()
{
    messageImprint = nullptr;
    genTime = nullptr;
    return CQDerNode::Reset();
}

// The fixed head of a TSTInfo: version 0, policy 1, messageImprint 2, serialNumber 3, genTime 4.
// Each tag is accepted only at its own position, so an INTEGER at position 1 fails, as does any
// element from position 5 on.
OrnCode CQTstInfo::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                   std::uint32_t position)
{
    if (h.tag == dertag::Integer && (position == 0 || position == 3)) {
        *factory = &MakeDerNode<CQDerInteger>;
    } else if (h.tag == dertag::ObjectId && position == 1) {
        *factory = &MakeDerNode<CQDerObjectId>;
    } else if (h.tag == dertag::Sequence && position == 2) {
        *factory = &MakeDerNode<CQDigestInfo>;
    } else if (h.tag == dertag::GeneralizedTime && position == 4) {
        *factory = &MakeDerNode<CQDerTime>;
    } else {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// Asks for the five leading fields by index and fails if one is absent or of another kind. Only
// the imprint and the time are kept; the other three are checked for presence and kind.
OrnCode CQTstInfo::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    // Indexed by field position, in step with GetChildFactory. The casts after the loop rely on
    // entries 2 and 4 having been checked as DigestInfo and Time, so a change in this order must
    // be made there as well.
    static const std::uint32_t kKinds[] = {derkind::Plain, derkind::ObjectId, derkind::DigestInfo,
                                           derkind::Integer, derkind::Time};
    CQDerNode* fields[5] = {};
    for (std::uint64_t i = 0; i < 5; ++i) {
        const OrnCode code = ChildAs(this, i, kKinds[i], qsig::BadStructure, &fields[i]);
        if (OrnFailed(code)) {
            return code;
        }
    }
    messageImprint = static_cast<CQDigestInfo*>(fields[2]);
    genTime = static_cast<CQDerTime*>(fields[4]);
    return rc::Ok;
}

// ---- OCTET STRING holding the TSTInfo ----

OrnCode CQTstInfoOctetString::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                              std::uint32_t position)
{
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQTstInfo>;
    }
    return rc::Ok;
}

// Fetching the first child makes the TSTInfo node, which CQPkcs7EncapsulatedContentInfo::Validate
// later looks up as child 0 of this node.
OrnCode CQTstInfoOctetString::Validate()
{
    if (Tag() != dertag::OctetString) {
        return qsig::BadStructure;
    }
    // Read the value as DER for one step: the node is primitive, so the walk
    // would otherwise answer no children.
    header.constructed = 0x20;
    CQDerChildEntry* entry = nullptr;
    const OrnCode code = GetFirstChild(&entry);
    // Restored before the result is looked at, so that the node is primitive again on failure too.
    // Left set, the flag would misdescribe the element as it is encoded in the file.
    header.constructed = 0;
    return code;
}

OrnCode CQPkcs7ExplicitTstContent::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                   std::uint8_t*, std::uint32_t position)
{
    if (h.tag == dertag::OctetString && position == 0) {
        *factory = &MakeDerNode<CQTstInfoOctetString>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// ---- EncapsulatedContentInfo ----

OrnCode CQPkcs7EncapsulatedContentInfo::Reset()
{
    content = nullptr;
    contentTypeId = nullptr;
    explicitContent = nullptr;
    explicitTstContent = nullptr;
    tstInfo = nullptr;
    // Back to unknown, so the factory refuses a second element until Validate has read the content
    // type again.
    contentKind = kUnknown;
    return CQDerNode::Reset();
}

// The content type is accepted at position 0 whatever the kind. What may follow depends on
// `contentKind`, so Validate must have set it before child 1 is asked for; with kUnknown or kData
// a further element is refused.
OrnCode CQPkcs7EncapsulatedContentInfo::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                        std::uint8_t*, std::uint32_t position)
{
    if (h.tag == dertag::ObjectId && position == 0) {
        *factory = &MakeDerNode<CQPkcs7EncapsulatedContentType>;
        return rc::Ok;
    }
    switch (contentKind) {
    case kIndirectData:
    case kTrustList:
        if (h.tag == dertag::Context0 && position == 1) {
            *factory = &MakeDerNode<CQPkcs7ExplicitContent>;
            return rc::Ok;
        }
        return qsig::BadStructure;
    case kTstInfo:
        *factory = &MakeDerNode<CQPkcs7ExplicitTstContent>;
        return rc::Ok;
    default:
        return qsig::BadStructure;
    }
}

// Order matters here: content type, then kind, then wrapper, then the element inside. An object
// identifier outside the table is refused, so content of an unfamiliar type never gets as far as
// being hashed.
OrnCode CQPkcs7EncapsulatedContentInfo::Validate()
{
    OrnCode code = ChildAs(this, 0, derkind::ObjectId, qsig::BadStructure, &contentTypeId);
    if (OrnFailed(code)) {
        return code;
    }
    contentKind = kUnknown;
    struct Known {
        const std::uint8_t* oid;
        std::uint32_t length;
        std::uint32_t kind;
    };
    static const Known kKnown[] = {
        {deroid::SpcIndirectData, sizeof deroid::SpcIndirectData, kIndirectData},
        {deroid::TrustList, sizeof deroid::TrustList, kTrustList},
        {deroid::TstInfo, sizeof deroid::TstInfo, kTstInfo},
        {deroid::Data, sizeof deroid::Data, kData},
    };
    for (const Known& k : kKnown) {
        bool matches = false;
        code = MatchesOid(contentTypeId, k.oid, k.length, &matches);
        if (OrnFailed(code)) {
            return code;
        }
        if (matches) {
            contentKind = k.kind;
            break;
        }
    }
    if (contentKind == kUnknown) {
        return qsig::BadStructure;
    }
    // Plain data ends the check here. `content` stays null and no range is recorded, and
    // VerifyContentDigest then answers BadData for this node.
    if (contentKind == kData) {
        return rc::Ok;
    }
    code = contentTypeId->RecordRange();
    if (OrnFailed(code)) {
        return code;
    }
    // Both kinds share one wrapper class and one path, since each holds a SEQUENCE that is hashed
    // whole. They differ later: GetIndirectDigestNodes answers for kIndirectData alone.
    if (contentKind == kIndirectData || contentKind == kTrustList) {
        code = ChildAs(this, 1, derkind::ExplicitContent, qsig::BadStructure, &explicitContent);
        if (OrnSucceeded(code)) {
            code = explicitContent->RecordRange();
        }
        CQDerNode* inner = nullptr;
        if (OrnSucceeded(code)) {
            code = ChildAs(explicitContent, 0, derkind::Plain, qsig::BadStructure, &inner);
        }
        if (OrnFailed(code)) {
            return code;
        }
        if (inner->Tag() != dertag::Sequence) {
            return qsig::BadStructure;
        }
        // The inner SEQUENCE and not the [0] wrapper, because the digest covers the value octets
        // of this element.
        content = inner;
        return rc::Ok;
    }
    code = ChildAs(this, 1, derkind::ExplicitTstContent, qsig::BadStructure, &explicitTstContent);
    if (OrnSucceeded(code)) {
        code = explicitTstContent->RecordRange();
    }
    CQDerNode* inner = nullptr;
    if (OrnSucceeded(code)) {
        code = ChildAs(explicitTstContent, 0, derkind::Plain, qsig::BadStructure, &inner);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (inner->Tag() != dertag::OctetString) {
        return qsig::BadStructure;
    }
    content = inner;
    // The content is the OCTET STRING, whose value octets are what a time-stamp token's signer
    // digests. The TSTInfo inside is kept apart, for its imprint and time only.
    return ChildAs(content, 0, derkind::TstInfo, qsig::BadStructure, &tstInfo);
}

// Hashes the value octets of `content`, without its tag and length as PKCS #7 prescribes, and
// compares the result with the value octets of `expected`. It needs a successful Validate before
// it, as `content` is null until then.
OrnCode CQPkcs7EncapsulatedContentInfo::VerifyContentDigest(CQDerNode* expected,
                                                            CQDerAlgorithmIdentifier* algorithm)
{
    if (expected == nullptr || algorithm == nullptr || content == nullptr) {
        return rc::BadData;
    }
    CQMappedFileWindow* w = nullptr;
    OrnCode code = content->GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr) {
        return rc::BadData;
    }
    const EVP_MD* md = nullptr;
    code = DigestForAlgorithm(algorithm, qsig::BadStructure, &md);
    if (OrnFailed(code)) {
        return code;
    }
    // When the context was created but the init failed it still has to be freed; freeing a null
    // one does nothing.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return qsig::DigestFailed;
    }
    CQDerExtents e;
    code = content->GetExtents(&e);
    // Starting past the header leaves the tag and length out. With a header of 4 bytes, a content
    // of 70000 and windows of 65536, the first pass takes 65536 and moves to position 65540, and
    // the second takes the remaining 4464.
    std::uint64_t position = e.headerLength;
    std::uint64_t remaining = e.contentLength;
    while (OrnSucceeded(code) && remaining != 0) {
        code = content->SeekWindow(position, w);
        if (OrnFailed(code)) {
            break;
        }
        // A window may reach past the end of the content into the bytes that follow it in the
        // file. The cap keeps those out of the digest.
        const std::uint64_t take = w->available > remaining ? remaining : w->available;
        // An empty window would leave `remaining` unchanged and the loop would never end, so it
        // counts as bad data.
        if (take == 0) {
            code = rc::BadData;
            break;
        }
        if (EVP_DigestUpdate(ctx, w->data, static_cast<std::size_t>(take)) != 1) {
            code = qsig::DigestFailed;
            break;
        }
        position += take;
        remaining -= take;
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Finished only if every window was hashed. The context is freed below on success and failure
    // alike, which is why the loop breaks instead of returning.
    if (OrnSucceeded(code) && EVP_DigestFinal_ex(ctx, digest, &digestLength) != 1) {
        code = qsig::DigestFailed;
    }
    EVP_MD_CTX_free(ctx);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint8_t* p = nullptr;
    CQDerExtents x;
    code = expected->GetEncoding(&x, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr) {
        return rc::BadData;
    }
    // The lengths are compared first, so memcmp reads no further than the value of `expected`. A
    // 20-byte value against a 32-byte digest is a mismatch without any byte being compared.
    if (x.contentLength != digestLength || std::memcmp(p + x.headerLength, digest, digestLength) != 0) {
        return qsig::Mismatch;
    }
    return rc::Ok;
}

OrnCode CQPkcs7EncapsulatedContentInfo::GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                               CQDerOctetString** digest)
{
    if (algorithm == nullptr || digest == nullptr) {
        return rc::BadArgument;
    }
    *algorithm = nullptr;
    *digest = nullptr;
    // A trust list, a TSTInfo or plain data has no file digest. The code differs from BadStructure
    // so that a caller can tell this case from damaged Authenticode content.
    if (contentKind != kIndirectData) {
        return qsig::NoMoreChildren;
    }
    if (explicitContent == nullptr) {
        return qsig::BadStructure;
    }
    CQSpcIndirectDataContent* indirect = nullptr;
    OrnCode code = explicitContent->GetIndirectData(&indirect);
    if (OrnFailed(code)) {
        return code;
    }
    if (indirect == nullptr) {
        return rc::BadData;
    }
    CQDigestInfo* info = nullptr;
    code = indirect->GetMessageDigest(&info);
    if (OrnFailed(code)) {
        return code;
    }
    if (info == nullptr) {
        return rc::BadData;
    }
    // Follows the path wrapper, SpcIndirectDataContent, DigestInfo. The two nodes returned stay
    // part of this tree and are not the caller's to free.
    code = info->GetDigest(algorithm, digest);
    if (OrnFailed(code)) {
        return code;
    }
    return (*algorithm == nullptr || *digest == nullptr) ? rc::BadData : rc::Ok;
}
