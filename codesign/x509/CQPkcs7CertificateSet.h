// The certificates field of a signed data ([0] IMPLICIT SET OF
// Certificate): the pool of its certificates, the chains built from it for
// the signer and the countersigner, and the check of each chain link's
// signature with its issuer's key.
//
// Keeps its encoding in memory. Owned by its signed-data node, one thread.
// Chains refer to certificates that the set owns as its children; a
// certificate found for a chain leaves the pool, so it appears in one chain
// at most. Failures: 0xA0018FA7 structure, 0xA0018FA4 a signature algorithm
// OpenSSL cannot digest, 0xA0018FA6 a signature that does not verify,
// 0xE001004C a chain index out of range.
#pragma once

#include "codesign/x509/CQX509Certificate.h"

#include <vector>

struct CQCertChainEntry {
    CQX509Certificate* certificate = nullptr;
    std::int32_t index = -1; // position among the certificates of the set
};

using CQCertChain = std::vector<CQCertChainEntry>;

class CQPkcs7CertificateSet : public CQDerNode {
public:
    CQPkcs7CertificateSet(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::CertificateSet;
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    // Appends the chain from the certificate named by `issuerAndSerial` up
    // to a self-issued one (or as far as issuers are found).
    [[nodiscard]] virtual OrnCode BuildChain(CQPkcs7IssuerAndSerialNumber* issuerAndSerial,
                                             CQCertChain* chain);
    // Checks each link from index 0; the last certificate of a chain that
    // ends without a self-issued one is not checked.
    [[nodiscard]] virtual OrnCode VerifyChainSignatures(CQCertChain* chain);
    [[nodiscard]] virtual OrnCode GetSignerChain(CQCertChain** out);
    [[nodiscard]] virtual OrnCode GetCounterSignerChain(CQCertChain** out);
    [[nodiscard]] virtual OrnCode GetSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode GetCounterSignerChainLength(std::uint64_t* count);
    [[nodiscard]] virtual OrnCode GetSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                     std::uint32_t itemKind);
    [[nodiscard]] virtual OrnCode GetCounterSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                            std::uint32_t itemKind);

    CQCertChain pool;
    CQCertChain signerChain;
    CQCertChain counterSignerChain;

private:
    [[nodiscard]] static OrnCode ChainItem(CQCertChain& chain, const QCertItemRecord** out,
                                           std::int32_t index, std::uint32_t itemKind);
    // The latest pool entry for which `test` answers true; -1 when none.
    template <class Test>
    [[nodiscard]] OrnCode FindInPool(Test test, std::int64_t* found);
};
