// The leaf and small structural classes of the DER tree: object
// identifiers, integers, octet strings, algorithm identifiers, the digest
// algorithm set, and the issuer-and-serial-number family that keeps its
// bytes in memory so names and serials can be compared in place.
//
// Owned by their parent node, one thread. Validate answers 0xA0018FA7 for a
// wrong tag or child; CopyValue and MatchesOid map the content through the
// node's window.
#pragma once

#include "codesign/der/CQDerNode.h"

// Only pointers to it are used here, so the declaration is enough.
class OrnMemoryStream;

namespace derkind {
// Each constructor stores one of these in kind, and AlsoKind compares against them. The numbers
// must stay distinct, or a node of one class could be taken for another and cast to the wrong
// type.
constexpr std::uint32_t Plain = 0;
constexpr std::uint32_t ObjectId = 1;
constexpr std::uint32_t Integer = 2;
constexpr std::uint32_t SignatureValue = 3;
constexpr std::uint32_t OctetString = 4;
constexpr std::uint32_t Time = 5;
constexpr std::uint32_t AlgorithmIdentifier = 6;
constexpr std::uint32_t DigestAlgorithms = 7;
constexpr std::uint32_t CertificateSet = 8;
constexpr std::uint32_t ExtendedCertificate = 9;
constexpr std::uint32_t Certificate = 10;
constexpr std::uint32_t TbsCertificate = 11;
constexpr std::uint32_t Version = 12;
constexpr std::uint32_t IssuerName = 13;
constexpr std::uint32_t Validity = 14;
constexpr std::uint32_t PublicKeyInfo = 15;
constexpr std::uint32_t SerialNumber = 16;
constexpr std::uint32_t IssuerAndSerialNumber = 17;
constexpr std::uint32_t ContentInfo = 18;
constexpr std::uint32_t ContentInfoType = 19;
constexpr std::uint32_t ContentInfoContent = 20;
constexpr std::uint32_t SignedData = 21;
constexpr std::uint32_t EncapsulatedContentInfo = 22;
constexpr std::uint32_t ExplicitContent = 23;
constexpr std::uint32_t ExplicitTstContent = 24;
constexpr std::uint32_t IndirectDataContent = 25;
constexpr std::uint32_t TstInfo = 26;
constexpr std::uint32_t TstInfoOctetString = 27;
constexpr std::uint32_t DigestInfo = 28;
constexpr std::uint32_t SignerInfos = 29;
constexpr std::uint32_t AttributeSet = 30;
constexpr std::uint32_t Attribute = 31;
constexpr std::uint32_t AuthenticatedAttributes = 32;
constexpr std::uint32_t UnauthenticatedAttributes = 33;
constexpr std::uint32_t SignerInfo = 34;
constexpr std::uint32_t UnauthenticatedAttribute = 35;
} // namespace derkind

// Encoded OID contents (without tag and length) the classes compare with.
namespace deroid {
// These stay arrays, not pointers, so that the MatchesOid template can take their length from the
// type. Several differ in the last byte alone, such as SignedData and Data, so a comparison has to
// cover the full length.
inline constexpr std::uint8_t SignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr std::uint8_t Data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr std::uint8_t SpcIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
inline constexpr std::uint8_t TrustList[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01};
inline constexpr std::uint8_t TstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
inline constexpr std::uint8_t MessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
inline constexpr std::uint8_t SigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
inline constexpr std::uint8_t Countersignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
inline constexpr std::uint8_t TimeStampToken[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
inline constexpr std::uint8_t TimeStampTokenAa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                                                    0x09, 0x10, 0x02, 0x0E};
inline constexpr std::uint8_t Sha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
inline constexpr std::uint8_t Md5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
} // namespace deroid

// Whether the node's content is exactly `bytes`; a different length answers
// false without reading.
[[nodiscard]] OrnCode MatchesOid(CQDerNode* node, const std::uint8_t* bytes, std::uint32_t length,
                                 bool* matches);

// Takes the length from the array type, so it cannot disagree with the bytes: Sha1 gives 5 and
// SignedData gives 9. A plain pointer does not fit this overload and needs the one with an
// explicit length.
template <std::size_t N>
[[nodiscard]] OrnCode MatchesOid(CQDerNode* node, const std::uint8_t (&bytes)[N], bool* matches)
{
    return MatchesOid(node, bytes, static_cast<std::uint32_t>(N), matches);
}

// An object identifier handled as raw content bytes; the arcs are never decoded. Validate checks
// the tag, and the derived content type classes build on it.
class CQDerObjectId : public CQDerNode {
public:
    CQDerObjectId(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::ObjectId;
    }
    [[nodiscard]] OrnCode Validate() override;
    // The content bytes (the encoded arcs) into `out`, resized to fit.
    [[nodiscard]] virtual OrnCode CopyValue(OrnMemoryStream* out);
};

// The content type of a ContentInfo: must be signedData.
class CQPkcs7ContentInfoType : public CQDerObjectId {
public:
    CQPkcs7ContentInfoType(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerObjectId(h, s, o, p)
    {
        // Runs after the base constructor and replaces the ObjectId kind it stored.
        kind = derkind::ContentInfoType;
    }
    // Since kind no longer says ObjectId, this keeps the node acceptable where a general object
    // identifier is asked for.
    bool AlsoKind(std::uint32_t k) const override { return k == derkind::ObjectId; }
    [[nodiscard]] OrnCode Validate() override;
};

// The eContentType of an encapsulated content; kept in memory.
class CQPkcs7EncapsulatedContentType : public CQDerObjectId {
public:
    CQPkcs7EncapsulatedContentType(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerObjectId(h, s, o, p)
    {
        // The kind stays ObjectId, so no AlsoKind is needed. The flag makes LoadIntoMemory copy
        // the node when it is read from the file and its parent is not in memory.
        loadIntoMemory = 1;
    }
};

// The value stays in its encoded bytes and is not converted to a machine integer, so its length is
// not limited by one.
class CQDerInteger : public CQDerNode {
public:
    CQDerInteger(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::Integer;
    }
    [[nodiscard]] OrnCode Validate() override;
};

class CQDerOctetString : public CQDerNode {
public:
    CQDerOctetString(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::OctetString;
    }
    [[nodiscard]] OrnCode Validate() override;
};

// A SEQUENCE whose first child names the algorithm. Call Validate before MatchesAlgorithm or
// CopyAlgorithm, as both work on the child it finds. Parameters after the identifier are not
// examined by this class.
class CQDerAlgorithmIdentifier : public CQDerNode {
public:
    CQDerAlgorithmIdentifier(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::AlgorithmIdentifier;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    // Another algorithm is answered with Ok and false; BadStructure means the identifier has not
    // been found.
    [[nodiscard]] virtual OrnCode MatchesAlgorithm(const std::uint8_t* oid, std::uint32_t length,
                                                   bool* matches);
    [[nodiscard]] virtual OrnCode CopyAlgorithm(OrnMemoryStream* out);

    // Borrowed from the child nodes: null until Validate succeeds and again after Reset.
    CQDerObjectId* algorithm = nullptr;
};

class CQPkcs7DigestAlgorithms : public CQDerNode {
public:
    CQPkcs7DigestAlgorithms(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::DigestAlgorithms;
    }
    [[nodiscard]] OrnCode Validate() override;
};

// The name is compared as encoded bytes, so Validate stops at the outer SEQUENCE tag and does not
// parse the parts of the name.
class CQPkcs7IssuerName : public CQDerNode {
public:
    CQPkcs7IssuerName(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::IssuerName;
        // GetEncoding works on nodes in memory alone, so this flag is what makes the name's bytes
        // reachable by pointer.
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Validate() override;
};

// An integer with a kind of its own and its bytes in memory. Validate is inherited, so the tag
// test is the one in CQDerInteger.
class CQPkcs7SerialNumber : public CQDerInteger {
public:
    CQPkcs7SerialNumber(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerInteger(h, s, o, p)
    {
        kind = derkind::SerialNumber;
        loadIntoMemory = 1;
    }
    // The constructor replaced the Integer kind; this lets the node still pass as a plain integer.
    bool AlsoKind(std::uint32_t k) const override { return k == derkind::Integer; }
};

// Pairs an issuer name with a serial number, in that order. Validate fills both pointers from the
// child nodes, and Reset must clear them before the children go.
class CQPkcs7IssuerAndSerialNumber : public CQDerNode {
public:
    CQPkcs7IssuerAndSerialNumber(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::IssuerAndSerialNumber;
        // Loading the pair as a whole lets the children share one copy: a child whose
        // parentInMemory is set makes none of its own.
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    // Null before Validate and after Reset, so callers need a validated node.
    virtual CQPkcs7IssuerName* GetIssuer() { return issuer; }
    virtual CQPkcs7SerialNumber* GetSerialNumber() { return serialNumber; }

    // Set before the serial number is looked at, so after a failed Validate this may be set while
    // serialNumber is null.
    CQPkcs7IssuerName* issuer = nullptr;
    CQPkcs7SerialNumber* serialNumber = nullptr;
};
