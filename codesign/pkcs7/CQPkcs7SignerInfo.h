// A SignerInfo: the signer's issuer and serial number, digest and signature
// algorithms, attributes and signature value, kept in memory; or, as the
// element of a time-stamp attribute, a whole ContentInfo (content-info
// mode). Recovers the RSA block of the signature with the signer
// certificate's key and checks it against the digest of the authenticated
// attributes, and checks the messageDigest attribute against an element.
//
// Owned by its SET node, one thread; checks use local buffers and leave the
// tree unchanged. Failures: 0xA0018FA7 structure, 0xA0018FA6 a digest or
// signature that differs, 0xA0018FA9 a key that is not RSA, 0xA0018FAA a
// signature algorithm not accepted, 0xA0018FA4/0xA0018FA3 digest faults.
#pragma once

#include "codesign/pkcs7/CQPkcs7Attributes.h"

class CQX509Certificate;
class CQPkcs7ContentInfoContent;
class CQPkcs7ContentInfoType;

class CQPkcs7SignerInfo : public CQDerNode {
public:
    enum Mode : std::uint32_t { kNothingRead = 0, kSignerInfo = 1, kContentInfo = 2 };

    CQPkcs7SignerInfo(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::SignerInfo;
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    [[nodiscard]] virtual OrnCode CheckComplete();
    virtual CQPkcs7IssuerAndSerialNumber* GetIssuerAndSerialNumber() { return issuerAndSerialNumber; }
    virtual CQPkcs7UnauthenticatedAttributes* GetUnauthenticatedAttributes() { return unauthenticatedAttributes; }
    // The raw public-key operation on the signature value: n bytes.
    [[nodiscard]] virtual OrnCode RecoverSignatureBlock(CQX509Certificate* certificate,
                                                        OrnMemoryStream* block);
    [[nodiscard]] virtual OrnCode VerifySignature(CQX509Certificate* certificate);
    virtual CQDerAlgorithmIdentifier* GetDigestAlgorithm() { return digestAlgorithm; }
    [[nodiscard]] virtual OrnCode GetMessageDigestValue(CQDerNode** out);
    [[nodiscard]] virtual OrnCode GetSigningTimeValue(CQDerNode** out);
    virtual CQDerOctetString* GetEncryptedDigest() { return encryptedDigest; }
    [[nodiscard]] virtual OrnCode VerifyMessageDigestOf(CQDerNode* node);
    virtual CQPkcs7ContentInfoContent* GetContent() { return content; }
    std::uint32_t GetMode() const { return mode; }

    std::uint32_t mode = kNothingRead;
    CQDerInteger* version = nullptr;
    CQPkcs7IssuerAndSerialNumber* issuerAndSerialNumber = nullptr;
    CQDerAlgorithmIdentifier* digestAlgorithm = nullptr;
    CQPkcs7AuthenticatedAttributes* authenticatedAttributes = nullptr;
    CQDerAlgorithmIdentifier* digestEncryptionAlgorithm = nullptr;
    CQDerOctetString* encryptedDigest = nullptr;
    CQPkcs7UnauthenticatedAttributes* unauthenticatedAttributes = nullptr;
    CQPkcs7ContentInfoType* contentType = nullptr;
    CQPkcs7ContentInfoContent* content = nullptr;
};
