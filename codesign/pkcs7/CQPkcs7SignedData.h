// A PKCS #7 SignedData: version, digest algorithms, the encapsulated
// content, the certificate set and exactly one SignerInfo. Opening builds
// the signer's chain and the countersigner's (PKCS #9 countersignature or
// time-stamp token); the checks verify the chain, the signer's signature and
// the content digest, the countersignature, and the time of the time stamp.
//
// Owned by its ContentInfo content node, one thread. Results are not cached
// here (the handlers cache them). Failures: 0xA0018FA7 structure (also a
// version other than 1 or 3, no certificates, not exactly one signer),
// 0xE001004C no time stamp or a chain index out of range, and the codes of
// the signer, content and certificate checks passed on.
#pragma once

#include "codesign/pkcs7/CQPkcs7EncapsulatedContent.h"
#include "codesign/pkcs7/CQPkcs7SignerInfo.h"
#include "codesign/x509/CQPkcs7CertificateSet.h"

class CQPkcs7SignedData : public CQDerNode {
public:
    CQPkcs7SignedData(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::SignedData;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    [[nodiscard]] virtual OrnCode LinkCertificates();
    [[nodiscard]] virtual OrnCode CheckVersion(CQDerNode* integer);
    [[nodiscard]] virtual OrnCode GetSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode GetCounterSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode GetSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                     std::uint32_t itemKind);
    [[nodiscard]] virtual OrnCode GetCounterSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                            std::uint32_t itemKind);
    [[nodiscard]] virtual OrnCode VerifySignature();
    [[nodiscard]] virtual OrnCode VerifyCountersignature();
    [[nodiscard]] virtual OrnCode RecoverSignerSignatureBlock(OrnMemoryStream* block,
                                                              CQDerAlgorithmIdentifier** algorithm);
    [[nodiscard]] virtual OrnCode HasTimestamp(bool* has);
    [[nodiscard]] virtual OrnCode GetTimestampTime(std::uint64_t* time);
    [[nodiscard]] virtual OrnCode GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                         CQDerOctetString** digest);
    virtual CQPkcs7EncapsulatedContentInfo* GetEncapsulatedContent() { return encapContentInfo; }
    virtual CQPkcs7CertificateSet* GetCertificates() { return certificates; }

    CQDerInteger* version = nullptr;
    CQPkcs7DigestAlgorithms* digestAlgorithms = nullptr;
    CQPkcs7EncapsulatedContentInfo* encapContentInfo = nullptr;
    CQPkcs7CertificateSet* certificates = nullptr;
    CQDerNode* crls = nullptr;
    CQPkcs7SignerInfos* signerInfos = nullptr;
    std::uint64_t timestamp = 0; // 100-ns units since 1601-01-01 UTC; 0 until computed

private:
    [[nodiscard]] OrnCode FirstSigner(CQPkcs7SignerInfo** signer);
    // The element of the first unauthenticated attribute's value set.
    [[nodiscard]] OrnCode Countersigner(CQPkcs7SignerInfo* signer,
                                        CQPkcs7UnauthenticatedAttribute** attribute,
                                        CQPkcs7SignerInfo** countersigner);
};
