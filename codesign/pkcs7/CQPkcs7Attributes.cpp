/*
 * Checks the attribute nodes of a PKCS #7 signer and picks out the values that callers ask for
 * later. In each node class GetChildFactory decides from a child's header which node type to
 * build, Validate walks the built children and caches raw pointers to the ones of interest, and
 * the getters hand out only what was cached. Values travel upwards: an attribute finds its own
 * digest or time, and the enclosing set takes over the pointer. Reset must come before a second
 * Validate, because some checks depend on a field still being null or zero.
 */
#include "codesign/pkcs7/CQPkcs7Attributes.h"

#include "codesign/pkcs7/CQPkcs7SignerInfo.h"

namespace {

// The first element of the value SET at child 1 of an attribute, which
// must carry `tag`.
OrnCode FirstValue(CQDerNode* attribute, std::uint64_t tag, CQDerNode** out)
{
    *out = nullptr;
    CQDerChildEntry* setEntry = nullptr;
    OrnCode code = attribute->ChildAt(1, &setEntry);
    if (OrnFailed(code)) {
        return code;
    }
    // A missing value SET is reported as NoMoreChildren, whereas a SET that is present but empty
    // becomes BadStructure below, so the two cases stay distinguishable.
    if (setEntry == nullptr) {
        return qsig::NoMoreChildren;
    }
    if (setEntry->node == nullptr) {
        return rc::BadData;
    }
    CQDerChildEntry* element = nullptr;
    code = setEntry->node->GetFirstChild(&element);
    if (code == qsig::NoMoreChildren || (OrnSucceeded(code) && element == nullptr)) {
        return qsig::BadStructure;
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (element->node == nullptr) {
        return rc::BadData;
    }
    // Only the first element is tested and later ones are not read. Since the caller passes
    // UtcTime for signingTime, a time encoded as GeneralizedTime ends here as BadStructure, with
    // *out still null.
    if (element->node->Tag() != tag) {
        return qsig::BadStructure;
    }
    *out = element->node;
    return rc::Ok;
}

} // namespace

// ---- SET OF SignerInfo ----

OrnCode CQPkcs7SignerInfos::Reset()
{
    // The pointer refers to a node among the children, so it is cleared together with them and
    // cannot be handed out after the reset.
    firstSigner = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7SignerInfos::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                            std::uint32_t)
{
    if (h.tag == dertag::Sequence) {
        *factory = &MakeDerNode<CQPkcs7SignerInfo>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// Walks every child even after the first signer is found, because the rule is "exactly one" and a
// second signer has to be noticed.
OrnCode CQPkcs7SignerInfos::Validate()
{
    if (Tag() != dertag::Set) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    std::uint64_t count = 0;
    CQPkcs7SignerInfo* first = nullptr;
    for (;;) {
        CQDerNode* node = nullptr;
        const OrnCode code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (entry == nullptr) {
            break;
        }
        auto* signer = DerAs<CQPkcs7SignerInfo>(node, derkind::SignerInfo);
        if (signer == nullptr) {
            return qsig::BadStructure;
        }
        if (first == nullptr) {
            first = signer;
        }
        ++count;
    }
    // An empty set gives count 0 and a set with two signers gives 2; both are refused. firstSigner
    // is assigned only after this test, so a refused set does not publish its first signer.
    if (count != 1) {
        return qsig::BadStructure;
    }
    firstSigner = first;
    return rc::Ok;
}

OrnCode CQPkcs7SignerInfos::GetFirstSigner(CQPkcs7SignerInfo** out)
{
    *out = firstSigner;
    return firstSigner != nullptr ? rc::Ok : qsig::NoMoreChildren;
}

// ---- Attribute ----

OrnCode CQPkcs7Attribute::Reset()
{
    messageDigestValue = nullptr;
    signingTimeValue = nullptr;
    return CQDerNode::Reset();
}

// Fixes the layout of an attribute: an OBJECT IDENTIFIER at position 0 and a SET at position 1.
// For the SET, and for children at later positions, *factory is left as the caller prepared it,
// since FirstValue needs nothing beyond the generic node interface.
OrnCode CQPkcs7Attribute::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                          std::uint32_t position)
{
    if (position == 0) {
        if (h.tag != dertag::ObjectId) {
            return qsig::BadStructure;
        }
        *factory = &MakeDerNode<CQDerObjectId>;
    } else if (position == 1 && h.tag != dertag::Set) {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// Reads the type OID at child 0 and fetches a value only for the two types it knows. An attribute
// has one type, so at most one of the two cached pointers is set by a call.
OrnCode CQPkcs7Attribute::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    OrnCode code = ChildAt(0, &entry);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (entry->node == nullptr) {
        return rc::BadData;
    }
    CQDerNode* type = entry->node->AsKind(derkind::ObjectId);
    if (type == nullptr || type->Tag() != dertag::ObjectId) {
        return qsig::BadStructure;
    }
    bool matches = false;
    code = MatchesOid(type, deroid::MessageDigest, &matches);
    if (OrnFailed(code)) {
        return code;
    }
    if (matches) {
        return FirstValue(this, dertag::OctetString, &messageDigestValue);
    }
    code = MatchesOid(type, deroid::SigningTime, &matches);
    if (OrnFailed(code)) {
        return code;
    }
    if (matches) {
        return FirstValue(this, dertag::UtcTime, &signingTimeValue);
    }
    // An attribute of another type is accepted without looking at its value; both getters then
    // answer NoMoreChildren.
    return rc::Ok;
}

OrnCode CQPkcs7Attribute::GetMessageDigestValue(CQDerNode** out)
{
    *out = messageDigestValue;
    return messageDigestValue != nullptr ? rc::Ok : qsig::NoMoreChildren;
}

OrnCode CQPkcs7Attribute::GetSigningTimeValue(CQDerNode** out)
{
    *out = signingTimeValue;
    return signingTimeValue != nullptr ? rc::Ok : qsig::NoMoreChildren;
}

// ---- authenticated attributes ----

OrnCode CQPkcs7AuthenticatedAttributes::Reset()
{
    messageDigestValue = nullptr;
    signingTimeValue = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7AuthenticatedAttributes::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                        std::uint8_t*, std::uint32_t)
{
    if (h.tag == dertag::Sequence) {
        *factory = &MakeDerNode<CQPkcs7Attribute>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// Gathers the digest and time from the individual attributes. Neither has to be present: a list
// without them still validates, and the absence shows only when a getter returns NoMoreChildren.
OrnCode CQPkcs7AuthenticatedAttributes::Validate()
{
    // Within a SignerInfo this field is tagged [0] IMPLICIT, so the context tag stands in place of
    // the usual SET tag.
    if (Tag() != dertag::Context0) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    for (;;) {
        CQDerNode* node = nullptr;
        const OrnCode code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (entry == nullptr) {
            return rc::Ok;
        }
        if (node == nullptr) {
            return rc::BadData;
        }
        auto* attribute = DerAs<CQPkcs7Attribute>(node, derkind::Attribute);
        if (attribute == nullptr) {
            return qsig::BadStructure;
        }
        // The first occurrence wins: with two messageDigest attributes the second leaves the
        // cached pointer alone. The same test would keep a stale pointer if Validate ran again
        // without Reset.
        if (messageDigestValue == nullptr && attribute->messageDigestValue != nullptr) {
            messageDigestValue = attribute->messageDigestValue;
        }
        if (signingTimeValue == nullptr && attribute->signingTimeValue != nullptr) {
            signingTimeValue = attribute->signingTimeValue;
        }
        // The walk ends as soon as both values are known, so this loop does not visit attributes
        // that follow them.
        if (messageDigestValue != nullptr && signingTimeValue != nullptr) {
            return rc::Ok;
        }
    }
}

OrnCode CQPkcs7AuthenticatedAttributes::GetMessageDigestValue(CQDerNode** out)
{
    *out = messageDigestValue;
    return messageDigestValue != nullptr ? rc::Ok : qsig::NoMoreChildren;
}

OrnCode CQPkcs7AuthenticatedAttributes::GetSigningTimeValue(CQDerNode** out)
{
    *out = signingTimeValue;
    return signingTimeValue != nullptr ? rc::Ok : qsig::NoMoreChildren;
}

// ---- unauthenticated attributes ----

OrnCode CQPkcs7UnauthenticatedAttribute::Reset()
{
    attributeKind = 0;
    value = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7UnauthenticatedAttribute::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                         std::uint8_t*, std::uint32_t position)
{
    // Tag and position must agree, so a SET at position 0 or a third child is refused. The SET
    // gets the same node type for both attribute kinds, because this choice sees only the header
    // and position, not the OID.
    if (h.tag == dertag::ObjectId && position == 0) {
        *factory = &MakeDerNode<CQDerObjectId>;
    } else if (h.tag == dertag::Set && position == 1) {
        *factory = &MakeDerNode<CQPkcs7SignerInfos>;
    } else {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// Classifies the attribute by its OID first and resolves its value second. A failure in the second
// half can therefore leave attributeKind set while value is still null.
OrnCode CQPkcs7UnauthenticatedAttribute::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    OrnCode code = ChildAt(0, &entry);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (entry->node == nullptr) {
        return rc::BadData;
    }
    CQDerNode* type = entry->node->AsKind(derkind::ObjectId);
    if (type == nullptr) {
        return qsig::BadStructure;
    }
    bool matches = false;
    code = MatchesOid(type, deroid::Countersignature, &matches);
    // The three comparisons form a chain that stops at the first match or error. For a
    // countersignature the first one matches, attributeKind becomes 1 and the other two are
    // skipped; for a token OID the first gives false, a later one gives true, and attributeKind is
    // still 0 at the end.
    if (OrnSucceeded(code) && matches) {
        attributeKind = kCountersignature;
    }
    if (OrnSucceeded(code) && !matches) {
        code = MatchesOid(type, deroid::TimeStampToken, &matches);
    }
    if (OrnSucceeded(code) && !matches) {
        code = MatchesOid(type, deroid::TimeStampTokenAa, &matches);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (!matches) {
        return qsig::BadStructure;
    }
    // A match that has not set the kind can only come from one of the two token OIDs. This relies
    // on attributeKind being 0 on entry, which the initialiser and Reset provide.
    if (attributeKind == 0) {
        attributeKind = kTimeStampToken;
    }
    code = type->RecordRange();
    if (OrnFailed(code)) {
        return code;
    }
    code = ChildAt(1, &entry);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadStructure;
    }
    if (entry->node == nullptr) {
        return rc::BadData;
    }
    value = DerAs<CQPkcs7SignerInfos>(entry->node, derkind::SignerInfos);
    return value != nullptr ? rc::Ok : qsig::BadStructure;
}

OrnCode CQPkcs7UnauthenticatedAttributes::Reset()
{
    firstAttribute = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7UnauthenticatedAttributes::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                          std::uint8_t*, std::uint32_t position)
{
    // Just one attribute is allowed here: a child at position 1 or beyond gets no factory and is
    // answered with BadStructure.
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQPkcs7UnauthenticatedAttribute>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

// Reads the first child and nothing after it. Unlike the authenticated list, a first attribute of
// an unexpected type is an error rather than being passed over.
OrnCode CQPkcs7UnauthenticatedAttributes::Validate()
{
    if (Tag() != dertag::Context1) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    const OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    firstAttribute = DerAs<CQPkcs7UnauthenticatedAttribute>(node, derkind::UnauthenticatedAttribute);
    return firstAttribute != nullptr ? rc::Ok : qsig::BadStructure;
}
