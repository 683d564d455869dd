// The root of every signature tree: a PKCS #7 ContentInfo whose content
// type is signedData, and its [0] EXPLICIT content. A file-format handler
// constructs the root over its file stream at the signature's offset, opens
// it (which parses and checks the whole signature structure and builds the
// chains) and then asks only the root; the root forwards each question to
// the SignedData. A root that fails to open is destroyed, never used.
//
// One thread, the handler's. A missing content or signed data gives
// 0xE0010045; other codes come from the SignedData.
#pragma once

#include "codesign/pkcs7/CQPkcs7SignedData.h"

class CQPkcs7ContentInfoContent : public CQDerNode {
public:
    CQPkcs7ContentInfoContent(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::ContentInfoContent;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    [[nodiscard]] virtual OrnCode GetSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode GetCounterSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode VerifySignature();
    [[nodiscard]] virtual OrnCode VerifyCountersignature();
    // A time-stamp token's messageImprint must be the digest of the value
    // octets of the time-stamped signature.
    [[nodiscard]] virtual OrnCode VerifyTimestampImprint(CQDerNode* signatureValue);
    virtual CQPkcs7SignedData* GetSignedData() { return signedData; }
    [[nodiscard]] virtual OrnCode RecoverSignerSignatureBlock(OrnMemoryStream* block,
                                                              CQDerAlgorithmIdentifier** algorithm);
    [[nodiscard]] virtual OrnCode GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                         CQDerOctetString** digest);
    [[nodiscard]] virtual OrnCode HasTimestamp(bool* has);
    [[nodiscard]] virtual OrnCode GetTimestampTime(std::uint64_t* time);

    CQPkcs7SignedData* signedData = nullptr;
};

class CQPkcs7ContentInfo : public CQDerNode {
public:
    // `ranges` (or null) receives the file ranges of the elements that
    // record themselves.
    CQPkcs7ContentInfo(IOrnStream* source, std::uint64_t offset, RangeList* ranges) : CQDerNode(source, offset, ranges)
    {
        kind = derkind::ContentInfo;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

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
    // The Authenticode file digest: the encoded algorithm OID arcs into
    // `algorithm`, the digest bytes into `digest`.
    [[nodiscard]] virtual OrnCode GetIndirectDigest(OrnMemoryStream* algorithm, OrnMemoryStream* digest);
    [[nodiscard]] virtual OrnCode GetIndirectDigestNodes(CQDerAlgorithmIdentifier** algorithm,
                                                         CQDerOctetString** digest);

    CQPkcs7ContentInfoType* contentType = nullptr;
    CQPkcs7ContentInfoContent* content = nullptr;

private:
    [[nodiscard]] OrnCode Signed(CQPkcs7SignedData** out);
};
