/*
 * Collects the certificates of a signed message, orders them into issuer chains and checks the
 * signatures between neighbours. Validate fills the pool from the parsed children, BuildChain
 * moves entries from the pool into a chain by following issuer names, and VerifyChainSignatures
 * walks such a chain and marks the certificates whose signature holds. The steps have to run in
 * that order. The pool and both chains store borrowed pointers to child nodes, and chains built
 * one after the other draw on the same pool.
 */
#include "codesign/x509/CQPkcs7CertificateSet.h"

#include "codesign/der/CQDerDigest.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

OrnCode CQPkcs7CertificateSet::Reset()
{
    // The lists hold only pointers to child nodes, so they are emptied before the base class
    // resets the node. Validate appends to the pool, and without this a second run would add to
    // the old entries.
    pool.clear();
    signerChain.clear();
    counterSignerChain.clear();
    return CQDerNode::Reset();
}

OrnCode CQPkcs7CertificateSet::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                               std::uint32_t)
{
    // Other tags leave the factory as the caller set it and still give 0. Validate refuses them
    // later, except Context1; a Context0 child gets a node here but is refused there as well.
    if (h.tag == dertag::Sequence) {
        *factory = &MakeDerNode<CQX509Certificate>;
    } else if (h.tag == dertag::Context0) {
        *factory = &MakeDerNode<CQPkcs7ExtendedCertificate>;
    }
    return rc::Ok;
}

OrnCode CQPkcs7CertificateSet::Validate()
{
    if (Tag() != dertag::Context0) {
        return qsig::BadStructure;
    }
    std::int32_t next = 0;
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
        if (node->Tag() == dertag::Sequence) {
            auto* certificate = DerAs<CQX509Certificate>(node, derkind::Certificate);
            if (certificate == nullptr) {
                return qsig::BadStructure;
            }
            try {
                // The index counts certificates alone: for a certificate, a Context1 element and a
                // certificate, the entries get 0 and 1. It stays with the entry when the pool
                // shrinks.
                pool.push_back(CQCertChainEntry{certificate, next++});
            } catch (const std::bad_alloc&) {
                return rc::OutOfMemory;
            }
        } else if (node->Tag() != dertag::Context1) {
            return qsig::BadStructure;
        }
    }
}

template <class Test>
OrnCode CQPkcs7CertificateSet::FindInPool(Test test, std::int64_t* found)
{
    *found = -1;
    // Searching from the end lets the later of two matching certificates win: with matches at 0
    // and 2 the answer is 2. A failing test ends the search with its code instead of moving on to
    // the next entry.
    for (std::int64_t i = static_cast<std::int64_t>(pool.size()) - 1; i >= 0; --i) {
        CQX509Certificate* certificate = pool[static_cast<std::size_t>(i)].certificate;
        if (certificate == nullptr) {
            return rc::BadData;
        }
        bool hit = false;
        const OrnCode code = test(certificate, &hit);
        if (OrnFailed(code)) {
            return code;
        }
        if (hit) {
            *found = i;
            return rc::Ok;
        }
    }
    return rc::Ok;
}

// Finds the signer by issuer and serial number, then repeatedly looks for a certificate whose
// subject equals the last one's issuer. With root, CA and signer in the pool at 0, 1 and 2, the
// chain gets 2, 1, 0. A signer that is not in the pool leaves the chain as it was and still gives
// 0, so the caller has to look at the chain's length.
OrnCode CQPkcs7CertificateSet::BuildChain(CQPkcs7IssuerAndSerialNumber* issuerAndSerial, CQCertChain* chain)
{
    if (issuerAndSerial == nullptr || chain == nullptr) {
        return rc::BadArgument;
    }
    if (pool.empty()) {
        return rc::Ok;
    }
    std::int64_t at = -1;
    OrnCode code = FindInPool(
        [&](CQX509Certificate* c, bool* hit) { return c->MatchesIssuerAndSerial(issuerAndSerial, hit); }, &at);
    if (OrnFailed(code) || at < 0) {
        return code;
    }
    // Copied by value, because the erase below invalidates references into the pool.
    CQCertChainEntry found = pool[static_cast<std::size_t>(at)];
    if (found.certificate->tbsCertificate == nullptr) {
        return qsig::BadStructure;
    }
    try {
        chain->push_back(found);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    pool.erase(pool.begin() + at);
    bool selfIssued = false;
    code = found.certificate->IsSelfIssued(&selfIssued);
    if (OrnFailed(code) || selfIssued) {
        return code;
    }
    CQDerNode* wanted = found.certificate->tbsCertificate->issuer;
    if (wanted == nullptr) {
        return qsig::BadStructure;
    }
    // Each round either returns or removes one entry from the pool, so the loop ends even when two
    // certificates name each other as issuer.
    for (;;) {
        if (pool.empty()) {
            return rc::Ok;
        }
        code = FindInPool([&](CQX509Certificate* c, bool* hit) { return c->SubjectEquals(wanted, hit); }, &at);
        if (OrnFailed(code) || at < 0) {
            return code;
        }
        CQCertChainEntry next = pool[static_cast<std::size_t>(at)];
        if (next.certificate->tbsCertificate == nullptr || next.certificate->tbsCertificate->issuer == nullptr) {
            return qsig::BadStructure;
        }
        wanted = next.certificate->tbsCertificate->issuer;
        // RecordRange is called on the previous certificate only now that its issuer has been
        // found.
        if (!chain->empty() && chain->back().certificate != nullptr) {
            code = chain->back().certificate->RecordRange();
            if (OrnFailed(code)) {
                return code;
            }
        }
        try {
            chain->push_back(next);
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        pool.erase(pool.begin() + at);
        code = next.certificate->IsSelfIssued(&selfIssued);
        if (OrnFailed(code)) {
            return code;
        }
        if (selfIssued) {
            return next.certificate->RecordRange();
        }
    }
}

namespace {

// Frees what one link check decoded, on every path.
struct LinkObjects {
    X509_ALGOR* algorithm = nullptr;
    ASN1_BIT_STRING* signature = nullptr;
    X509_PUBKEY* publicKey = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    ~LinkObjects()
    {
        // OpenSSL's free functions accept null, so a check that stops halfway needs no
        // bookkeeping. X509_PUBKEY_get returns a counted reference, hence the key is freed apart
        // from the X509_PUBKEY.
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        X509_PUBKEY_free(publicKey);
        ASN1_BIT_STRING_free(signature);
        X509_ALGOR_free(algorithm);
    }
};

OrnCode DecodeRequired(CQDerNode* node, const ASN1_ITEM* item, void** out)
{
    if (node == nullptr) {
        return rc::BadData;
    }
    const OrnCode code = DecodeDerItem(node, item, out);
    return OrnFailed(code) ? qsig::BadStructure : code;
}

// Hashes the encoded tbsCertificate with the digest named by the signature algorithm and checks
// the signature bits with the key from issuerTbs. The caller has to make sure that
// certificate->tbsCertificate is set, as it is used here without a test.
OrnCode VerifyLink(CQX509Certificate* certificate, CQX509TbsCertificate* issuerTbs)
{
    LinkObjects o;
    void* decoded = nullptr;
    OrnCode code = DecodeRequired(certificate->signatureAlgorithm, ASN1_ITEM_rptr(X509_ALGOR), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    o.algorithm = static_cast<X509_ALGOR*>(decoded);
    code = DecodeRequired(certificate->signatureValue, ASN1_ITEM_rptr(ASN1_BIT_STRING), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    o.signature = static_cast<ASN1_BIT_STRING*>(decoded);
    code = DecodeRequired(issuerTbs->subjectPublicKeyInfo, ASN1_ITEM_rptr(X509_PUBKEY), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    o.publicKey = static_cast<X509_PUBKEY*>(decoded);
    o.key = X509_PUBKEY_get(o.publicKey);
    if (o.key == nullptr) {
        return qsig::BadStructure;
    }
    int digestNid = NID_undef;
    int keyNid = NID_undef;
    const int nid = OBJ_obj2nid(o.algorithm->algorithm);
    // The signature algorithm is split into digest and key type, sha256WithRSAEncryption for
    // instance into sha256 and rsaEncryption. Algorithms without a separate digest, such as
    // Ed25519, end here.
    if (nid == NID_undef || OBJ_find_sigid_algs(nid, &digestNid, &keyNid) == 0 || digestNid == NID_undef) {
        return qsig::NoAlgorithm;
    }
    const char* name = OBJ_nid2sn(digestNid);
    const EVP_MD* md = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    o.ctx = EVP_MD_CTX_new();
    if (md == nullptr || o.ctx == nullptr || EVP_DigestInit_ex(o.ctx, md, nullptr) != 1) {
        return qsig::NoAlgorithm;
    }
    CQDerExtents e;
    const std::uint8_t* tbs = nullptr;
    code = certificate->tbsCertificate->GetEncoding(&e, &tbs);
    if (OrnFailed(code)) {
        return code;
    }
    if (tbs == nullptr) {
        return qsig::BadStructure;
    }
    if (EVP_DigestUpdate(o.ctx, tbs, static_cast<std::size_t>(e.totalLength)) != 1) {
        return qsig::Mismatch;
    }
    const int answer = EVP_VerifyFinal(o.ctx, ASN1_STRING_get0_data(o.signature),
                                       static_cast<unsigned int>(ASN1_STRING_length(o.signature)), o.key);
    // EVP_VerifyFinal answers 1 for a match, 0 for a mismatch and a negative number for an error;
    // the last two are both reported as a mismatch.
    if (answer <= 0) {
        return qsig::Mismatch;
    }
    certificate->verified = 1;
    return rc::Ok;
}

} // namespace

OrnCode CQPkcs7CertificateSet::VerifyChainSignatures(CQCertChain* chain)
{
    if (chain == nullptr) {
        return rc::BadArgument;
    }
    for (std::size_t i = 0; i < chain->size(); ++i) {
        CQX509Certificate* certificate = (*chain)[i].certificate;
        if (certificate == nullptr) {
            return qsig::NoMoreChildren;
        }
        if (certificate->tbsCertificate == nullptr) {
            return qsig::BadStructure;
        }
        CQX509TbsCertificate* issuerTbs = nullptr;
        // A self-issued certificate is checked with its own key, the others with the key of the
        // next entry. In a chain of signer and CA whose root is absent, the signer is checked with
        // the CA's key, and the CA keeps its verified flag unchanged.
        if (certificate->tbsCertificate->IsSelfIssued()) {
            issuerTbs = certificate->tbsCertificate;
        } else {
            if (i + 1 >= chain->size()) {
                return rc::Ok;
            }
            CQX509Certificate* next = (*chain)[i + 1].certificate;
            if (next == nullptr) {
                return qsig::NoMoreChildren;
            }
            if (next->tbsCertificate == nullptr) {
                return qsig::BadStructure;
            }
            issuerTbs = next->tbsCertificate;
        }
        const OrnCode code = VerifyLink(certificate, issuerTbs);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

// Hands out the member itself, so what BuildChain appends through this pointer is what the length
// and item functions see later.
OrnCode CQPkcs7CertificateSet::GetSignerChain(CQCertChain** out)
{
    *out = &signerChain;
    return rc::Ok;
}

OrnCode CQPkcs7CertificateSet::GetCounterSignerChain(CQCertChain** out)
{
    *out = &counterSignerChain;
    return rc::Ok;
}

OrnCode CQPkcs7CertificateSet::GetSignerChainLength(std::uint64_t* count)
{
    *count = signerChain.size();
    return rc::Ok;
}

OrnCode CQPkcs7CertificateSet::GetCounterSignerChainLength(std::uint64_t* count)
{
    *count = counterSignerChain.size();
    return rc::Ok;
}

OrnCode CQPkcs7CertificateSet::ChainItem(CQCertChain& chain, const QCertItemRecord** out, std::int32_t index,
                                         std::uint32_t itemKind)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    // The index is the place in this chain, not the entry's index field, which tells the position
    // in the set.
    if (index < 0 || static_cast<std::size_t>(index) >= chain.size()) {
        return qsig::NoMoreChildren;
    }
    CQX509Certificate* certificate = chain[static_cast<std::size_t>(index)].certificate;
    if (certificate == nullptr) {
        return rc::BadData;
    }
    return certificate->GetItem(out, itemKind);
}

OrnCode CQPkcs7CertificateSet::GetSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                  std::uint32_t itemKind)
{
    return ChainItem(signerChain, out, index, itemKind);
}

OrnCode CQPkcs7CertificateSet::GetCounterSignerChainItem(const QCertItemRecord** out, std::int32_t index,
                                                         std::uint32_t itemKind)
{
    return ChainItem(counterSignerChain, out, index, itemKind);
}
