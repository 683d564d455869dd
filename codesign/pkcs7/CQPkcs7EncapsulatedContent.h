// The encapsulated content of a signed data and the classes below it:
// Authenticode's SpcIndirectDataContent with the file digest, a signed
// catalog's trust list (hashed, not read), a time-stamp token's TSTInfo and
// plain data. Verifies that the signer's messageDigest is the digest of the
// content, hashed where it lies, window by window.
//
// Owned by the signed-data node, one thread. Failures: 0xA0018FA7
// structure, 0xA0018FA4 no digest for the algorithm, 0xA0018FA3 digest
// failure, 0xA0018FA6 a digest that differs, 0xE001004C a file digest asked
// of content that is not Authenticode.
#pragma once

#include "codesign/der/CQDerPrimitives.h"
#include "codesign/der/CQDerTime.h"

class CQDigestInfo : public CQDerNode {
public:
    CQDigestInfo(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::DigestInfo;
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] virtual OrnCode GetDigest(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest);

    CQDerAlgorithmIdentifier* digestAlgorithm = nullptr;
    CQDerOctetString* digestValue = nullptr;
};

class CQSpcIndirectDataContent : public CQDerNode {
public:
    CQSpcIndirectDataContent(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::IndirectDataContent;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] virtual OrnCode GetMessageDigest(CQDigestInfo** out);

    CQDerNode* indirectData = nullptr;
    CQDigestInfo* messageDigest = nullptr;
};

class CQPkcs7ExplicitContent : public CQDerNode {
public:
    CQPkcs7ExplicitContent(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::ExplicitContent;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] virtual OrnCode GetIndirectData(CQSpcIndirectDataContent** out);

    CQSpcIndirectDataContent* indirectData = nullptr;
};

class CQTstInfo : public CQDerNode {
public:
    CQTstInfo(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::TstInfo;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
    virtual CQDerTime* GetGenTime() { return genTime; }
    virtual CQDigestInfo* GetMessageImprint() { return messageImprint; }

    CQDigestInfo* messageImprint = nullptr;
    CQDerTime* genTime = nullptr;
};

// An OCTET STRING whose content is itself DER (the TSTInfo).
class CQTstInfoOctetString : public CQDerNode {
public:
    CQTstInfoOctetString(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::TstInfoOctetString;
    }
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;
};

class CQPkcs7ExplicitTstContent : public CQDerNode {
public:
    CQPkcs7ExplicitTstContent(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::ExplicitTstContent;
    }
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
};

class CQPkcs7EncapsulatedContentInfo : public CQDerNode {
public:
    enum ContentKind : std::uint32_t { kUnknown = 0, kIndirectData = 1, kTrustList = 2, kTstInfo = 3, kData = 4 };

    CQPkcs7EncapsulatedContentInfo(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::EncapsulatedContentInfo;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    // 0 when the digest of the content's value bytes with `algorithm`
    // equals the content of `expected`.
    [[nodiscard]] virtual OrnCode VerifyContentDigest(CQDerNode* expected,
                                                      CQDerAlgorithmIdentifier* algorithm);
    // The file digest of Authenticode content and its algorithm.
    [[nodiscard]] virtual OrnCode GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                         CQDerOctetString** digest);
    virtual CQTstInfo* GetTstInfo() { return tstInfo; }
    std::uint32_t ContentKind() const { return contentKind; }

    CQDerNode* content = nullptr;
    CQDerObjectId* contentTypeId = nullptr;
    CQPkcs7ExplicitContent* explicitContent = nullptr;
    CQPkcs7ExplicitTstContent* explicitTstContent = nullptr;
    CQTstInfo* tstInfo = nullptr;
    std::uint32_t contentKind = kUnknown;
};
