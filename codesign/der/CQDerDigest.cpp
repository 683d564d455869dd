/*
 * Bridges DER nodes to OpenSSL. DecodeDerItem takes a node's bytes through GetEncoding and hands
 * them to an ASN1_ITEM decoder, and DigestForAlgorithm uses it to read an algorithm identifier and
 * look up its digest. DigestBytes works on plain memory and turns a failed digest into the
 * engine's own code.
 */
#include "codesign/der/CQDerDigest.h"

#include "base/crypto/OrnByteRangeDigest.h"
#include "codesign/der/CQDerNode.h"
#include "codesign/QSignatureErrorCode.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>

OrnCode DecodeDerItem(CQDerNode* node, const ASN1_ITEM* item, void** out)
{
    if (item == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    if (node == nullptr) {
        return rc::BadData;
    }
    CQDerExtents extents;
    const std::uint8_t* p = nullptr;
    const OrnCode code = node->GetEncoding(&extents, &p);
    if (OrnFailed(code)) {
        return code;
    }
    // BIO_new_mem_buf takes an int length and treats a negative one as a C string, so a larger
    // total must not reach the cast.
    if (p == nullptr || extents.totalLength > INT_MAX) {
        return qsig::BadStructure;
    }
    BIO* bio = BIO_new_mem_buf(p, static_cast<int>(extents.totalLength));
    if (bio == nullptr) {
        return rc::OutOfMemory;
    }
    void* decoded = ASN1_item_d2i_bio(item, bio, nullptr);
    BIO_free(bio);
    if (decoded == nullptr) {
        return qsig::BadStructure;
    }
    *out = decoded;
    return rc::Ok;
}

OrnCode DigestForAlgorithm(CQDerNode* algorithm, OrnCode decodeFailure, const EVP_MD** md)
{
    *md = nullptr;
    void* decoded = nullptr;
    const OrnCode code = DecodeDerItem(algorithm, ASN1_ITEM_rptr(X509_ALGOR), &decoded);
    if (OrnFailed(code)) {
        // Just the structure failure is replaced; out of memory and the like reach the caller
        // unchanged.
        return code == qsig::BadStructure ? decodeFailure : code;
    }
    auto* algor = static_cast<X509_ALGOR*>(decoded);
    const int nid = OBJ_obj2nid(algor->algorithm);
    X509_ALGOR_free(algor);
    // NID_undef has a short name of its own, so it is ruled out before the lookup.
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    *md = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    return *md != nullptr ? rc::Ok : qsig::NoAlgorithm;
}

OrnCode DigestBytes(const EVP_MD* md, const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                    unsigned int* outLength)
{
    return DigestByteRange(md, bytes, length, out, outLength) ? rc::Ok : qsig::DigestFailed;
}
