// Attributes of a SignerInfo: the authenticated ones (messageDigest and
// signingTime are read, others accepted unread), and the first
// unauthenticated one, which must be a PKCS #9 countersignature or a
// time-stamp token. Also the SET OF SignerInfo that holds exactly one.
//
// Owned by the signer-info node, one thread. Structure faults give
// 0xA0018FA7; a getter asked for a value that is not there 0xE001004C.
#pragma once

#include "codesign/der/CQDerPrimitives.h"

class CQPkcs7SignerInfo;

// The SET OF SignerInfo, also used as the value node of an unauthenticated attribute. A successful
// Validate guarantees that firstSigner is not null.
class CQPkcs7SignerInfos : public CQDerNode {
public:
    CQPkcs7SignerInfos(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        // The kind is what DerAs and AsKind are asked for before a node is cast to its class, so
        // each constructor has to set the value that belongs to its own type.
        kind = derkind::SignerInfos;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    // 0xE001004C when the set is empty.
    [[nodiscard]] virtual OrnCode GetFirstSigner(CQPkcs7SignerInfo** out);

    // Points into the child nodes and is not owned here; null until Validate succeeds and again
    // after Reset.
    CQPkcs7SignerInfo* firstSigner = nullptr;
};

// Common base of the authenticated and unauthenticated lists, which lets code handle either one
// through a single kind.
class CQPkcs7AttributeSet : public CQDerNode {
public:
    CQPkcs7AttributeSet(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::AttributeSet;
    }
};

// One authenticated attribute: a type OID followed by a SET of values. Both getters write null to
// *out when they answer NoMoreChildren.
class CQPkcs7Attribute : public CQDerNode {
public:
    CQPkcs7Attribute(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::Attribute;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    [[nodiscard]] virtual OrnCode GetMessageDigestValue(CQDerNode** out);
    [[nodiscard]] virtual OrnCode GetSigningTimeValue(CQDerNode** out);

    // The OCTET STRING node inside the value SET, header included, not the bare digest bytes.
    // Stays null for attributes of other types.
    CQDerNode* messageDigestValue = nullptr;
    CQDerNode* signingTimeValue = nullptr;
};

// The [0] list of authenticated attributes. Its two pointers are copies of those found by the
// child attributes and are valid only as long as those children are.
class CQPkcs7AuthenticatedAttributes : public CQPkcs7AttributeSet {
public:
    CQPkcs7AuthenticatedAttributes(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQPkcs7AttributeSet(h, s, o, p)
    {
        kind = derkind::AuthenticatedAttributes;
    }
    // The constructor overwrites the kind set by the base class, so this override is what keeps
    // the node recognisable as an AttributeSet too.
    bool AlsoKind(std::uint32_t k) const override { return k == derkind::AttributeSet; }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    [[nodiscard]] virtual OrnCode GetMessageDigestValue(CQDerNode** out);
    [[nodiscard]] virtual OrnCode GetSigningTimeValue(CQDerNode** out);

    CQDerNode* messageDigestValue = nullptr;
    CQDerNode* signingTimeValue = nullptr;
};

// One unauthenticated attribute, whose type must be one of the OIDs that Validate knows. Read
// attributeKind and value only after Validate has succeeded.
class CQPkcs7UnauthenticatedAttribute : public CQDerNode {
public:
    enum AttributeKind : std::uint32_t { kCountersignature = 1, kTimeStampToken = 2 };

    CQPkcs7UnauthenticatedAttribute(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::UnauthenticatedAttribute;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    virtual CQPkcs7SignerInfos* GetValue() { return value; }

    // 0 means not classified yet; otherwise one of the AttributeKind values. Validate tests for 0,
    // so Reset has to restore it.
    std::uint32_t attributeKind = 0;
    CQPkcs7SignerInfos* value = nullptr;
};

// The [1] list of unauthenticated attributes, of which a single one is read. GetFirstAttribute
// returns a plain pointer with no result code, so callers must expect null before a successful
// Validate.
class CQPkcs7UnauthenticatedAttributes : public CQPkcs7AttributeSet {
public:
    CQPkcs7UnauthenticatedAttributes(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQPkcs7AttributeSet(h, s, o, p)
    {
        kind = derkind::UnauthenticatedAttributes;
    }
    bool AlsoKind(std::uint32_t k) const override { return k == derkind::AttributeSet; }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    virtual CQPkcs7UnauthenticatedAttribute* GetFirstAttribute() { return firstAttribute; }

    CQPkcs7UnauthenticatedAttribute* firstAttribute = nullptr;
};
