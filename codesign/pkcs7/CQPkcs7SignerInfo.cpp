/*
 * Reads a DER SEQUENCE either as signer fields or as a content type with its content, then checks
 * RSA signatures and message digests using the fields it found. GetChildFactory picks the node
 * class for each child and fixes the mode from the first ones; Validate walks the children and
 * stores the typed pointers that the checks depend on. VerifySignature gets the raw block from
 * RecoverSignatureBlock and compares it with padding and a DigestInfo built from the authenticated
 * attributes. VerifyMessageDigestOf ties those attributes to the content of an element, so a
 * signature is bound to content only when both checks succeed.
 */
#include "codesign/pkcs7/CQPkcs7SignerInfo.h"

#include "base/crypto/OrnByteRangeDigest.h"
#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerDigest.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"
#include "codesign/x509/CQX509Certificate.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace {

// Signature algorithms whose value is an RSA block.
bool AcceptedSignatureNid(int nid)
{
    // The list decides only that the value is an RSA block. The hash named in such an identifier
    // is not used later; VerifySignature takes the hash from digestAlgorithm.
    switch (nid) {
    case NID_rsaEncryption:
    case NID_md2WithRSAEncryption:
    case NID_md5WithRSAEncryption:
    case NID_sha1WithRSAEncryption:
    case NID_md4WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_sha224WithRSAEncryption:
        return true;
    default:
        return false;
    }
}

// The DER DigestInfo of `digest` for `md` (with NULL parameters).
bool BuildDigestInfo(const EVP_MD* md, const std::uint8_t* digest, unsigned int length,
                     std::vector<std::uint8_t>* out)
{
    ASN1_OBJECT* object = OBJ_nid2obj(EVP_MD_get_type(md));
    if (object == nullptr) {
        return false;
    }
    // A null output pointer makes OpenSSL return just the encoded size, which covers the tag and
    // length bytes of the OID as well as its value.
    const int oidLength = i2d_ASN1_OBJECT(object, nullptr);
    if (oidLength <= 0 || oidLength > 100 || length > 64) {
        return false;
    }
    std::vector<std::uint8_t> oid(static_cast<std::size_t>(oidLength));
    // The encoder advances the pointer it is given, so it gets a separate variable and the
    // vector's own data pointer is left alone.
    unsigned char* p = oid.data();
    i2d_ASN1_OBJECT(object, &p);
    const std::size_t algorithmLength = oid.size() + 2;
    // Counts the inner SEQUENCE header, the algorithm, the OCTET STRING header and the digest. For
    // SHA-256 the OID takes 11 bytes, so algorithmLength is 13 and innerLength is 2 + 13 + 2 + 32
    // = 49; with the outer header the result has 51 bytes.
    const std::size_t innerLength = 2 + algorithmLength + 2 + length;
    // Every length below is written as a single byte, which DER allows only up to 0x7F. SHA-512
    // still fits, with 2 + 13 + 2 + 64 = 81.
    if (innerLength >= 0x80) {
        return false;
    }
    out->clear();
    out->push_back(0x30);
    out->push_back(static_cast<std::uint8_t>(innerLength));
    out->push_back(0x30);
    out->push_back(static_cast<std::uint8_t>(algorithmLength));
    out->insert(out->end(), oid.begin(), oid.end());
    out->push_back(0x05);
    out->push_back(0x00);
    out->push_back(0x04);
    out->push_back(static_cast<std::uint8_t>(length));
    out->insert(out->end(), digest, digest + length);
    return true;
}

// Owns the OpenSSL objects of one RecoverSignatureBlock call, so that each early return there
// releases whatever exists by then. Members not yet set stay null, which the OpenSSL free
// functions accept.
struct RecoverObjects {
    X509_PUBKEY* publicKey = nullptr;
    // X509_PUBKEY_get returns its own reference, so the key is freed separately from publicKey.
    EVP_PKEY* key = nullptr;
    X509_ALGOR* algorithm = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    ~RecoverObjects()
    {
        EVP_PKEY_CTX_free(ctx);
        X509_ALGOR_free(algorithm);
        EVP_PKEY_free(key);
        X509_PUBKEY_free(publicKey);
    }
};

} // namespace

// Drops the pointers to child nodes before the base class resets, so that none of them outlives
// the children it refers to. Nothing is deleted here because these fields do not own the nodes.
OrnCode CQPkcs7SignerInfo::Reset()
{
    version = nullptr;
    issuerAndSerialNumber = nullptr;
    digestAlgorithm = nullptr;
    authenticatedAttributes = nullptr;
    digestEncryptionAlgorithm = nullptr;
    encryptedDigest = nullptr;
    unauthenticatedAttributes = nullptr;
    contentType = nullptr;
    content = nullptr;
    return CQDerNode::Reset();
}

OrnCode CQPkcs7SignerInfo::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                           std::uint32_t position)
{
    // Signer fields are accepted while the mode is still open or already set to signer; once an
    // OBJECT IDENTIFIER has selected content-info mode, they are refused.
    const bool signerMode = mode == kNothingRead || mode == kSignerInfo;
    switch (h.tag) {
    case dertag::Integer:
        if (!signerMode || position != 0) {
            return qsig::BadStructure;
        }
        mode = kSignerInfo;
        *factory = &MakeDerNode<CQDerInteger>;
        return rc::Ok;
    case dertag::OctetString:
        if (!signerMode) {
            return qsig::BadStructure;
        }
        mode = kSignerInfo;
        *factory = &MakeDerNode<CQDerOctetString>;
        return rc::Ok;
    case dertag::ObjectId:
        // An OBJECT IDENTIFIER can only come first: any accepted child sets the mode, so a second
        // one, or one after a signer field, fails.
        if (mode != kNothingRead) {
            return qsig::BadStructure;
        }
        mode = kContentInfo;
        *factory = &MakeDerNode<CQPkcs7ContentInfoType>;
        return rc::Ok;
    case dertag::Sequence:
        if (!signerMode) {
            return qsig::BadStructure;
        }
        // Both kinds of child are plain SEQUENCEs, so position tells them apart: with version at
        // 0, the one at 1 is the issuer and serial number, and later ones are algorithm
        // identifiers.
        mode = kSignerInfo;
        *factory = position == 1 ? &MakeDerNode<CQPkcs7IssuerAndSerialNumber>
                                 : &MakeDerNode<CQDerAlgorithmIdentifier>;
        return rc::Ok;
    case dertag::Context0:
        // The [0] tag has a different meaning in each mode, so an earlier child must have settled
        // the mode. As the first child it is refused.
        if (mode == kSignerInfo) {
            *factory = &MakeDerNode<CQPkcs7AuthenticatedAttributes>;
            return rc::Ok;
        }
        if (mode == kContentInfo) {
            *factory = &MakeDerNode<CQPkcs7ContentInfoContent>;
            return rc::Ok;
        }
        return qsig::BadStructure;
    case dertag::Context1:
        if (!signerMode) {
            return qsig::BadStructure;
        }
        mode = kSignerInfo;
        *factory = &MakeDerNode<CQPkcs7UnauthenticatedAttributes>;
        return rc::Ok;
    default:
        return qsig::BadStructure;
    }
}

OrnCode CQPkcs7SignerInfo::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    // A null entry marks the end of the children, while a null node with an entry present means
    // the child could not be supplied as a node; the two are tested separately.
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::NoMoreChildren;
    }
    if (node == nullptr) {
        return rc::BadData;
    }
    // The mode is known by now because choosing a class for the first child set it.
    if (mode == kContentInfo) {
        if (node->Tag() != dertag::ObjectId || node->Kind() != derkind::ContentInfoType) {
            return qsig::BadStructure;
        }
        contentType = static_cast<CQPkcs7ContentInfoType*>(node);
        code = contentType->RecordRange();
        if (OrnSucceeded(code)) {
            code = NextChildNode(&entry, &node);
        }
        if (OrnFailed(code)) {
            return code;
        }
        content = DerAs<CQPkcs7ContentInfoContent>(node, derkind::ContentInfoContent);
        return content != nullptr ? rc::Ok : qsig::BadStructure;
    }
    if (mode != kSignerInfo) {
        return qsig::BadStructure;
    }
    // From here the first three fields are read in fixed order: version, issuer and serial number,
    // digest algorithm.
    if (node->Tag() != dertag::Integer || node->AsKind(derkind::Integer) == nullptr) {
        return qsig::BadStructure;
    }
    version = static_cast<CQDerInteger*>(node);
    code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    if (node == nullptr) {
        return qsig::NoMoreChildren;
    }
    issuerAndSerialNumber = node->Tag() == dertag::Sequence
                                ? DerAs<CQPkcs7IssuerAndSerialNumber>(node, derkind::IssuerAndSerialNumber)
                                : nullptr;
    if (issuerAndSerialNumber == nullptr) {
        return qsig::BadStructure;
    }
    code = issuerAndSerialNumber->RecordRange();
    if (OrnSucceeded(code)) {
        code = NextChildNode(&entry, &node);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (node == nullptr) {
        return qsig::NoMoreChildren;
    }
    digestAlgorithm = node->Tag() == dertag::Sequence
                          ? DerAs<CQDerAlgorithmIdentifier>(node, derkind::AlgorithmIdentifier)
                          : nullptr;
    if (digestAlgorithm == nullptr || digestAlgorithm->algorithm == nullptr) {
        // Clears the field again so that a set digestAlgorithm implies, after this step, that its
        // OID is present too.
        digestAlgorithm = nullptr;
        return qsig::BadStructure;
    }
    code = digestAlgorithm->algorithm->RecordRange();
    if (OrnFailed(code)) {
        return code;
    }
    // The remaining fields are told apart by tag instead of position, because the optional [0] and
    // [1] attributes shift the positions of what follows. The loop ends at the last child, where
    // CheckComplete decides whether the compulsory fields were found.
    for (;;) {
        code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (entry == nullptr) {
            return CheckComplete();
        }
        if (node == nullptr) {
            return qsig::NoMoreChildren;
        }
        switch (node->Tag()) {
        case dertag::OctetString:
            encryptedDigest = DerAs<CQDerOctetString>(node, derkind::OctetString);
            if (encryptedDigest == nullptr) {
                return qsig::BadStructure;
            }
            code = encryptedDigest->RecordRange();
            break;
        case dertag::Sequence: {
            auto* algorithm = DerAs<CQDerAlgorithmIdentifier>(node, derkind::AlgorithmIdentifier);
            if (algorithm == nullptr || algorithm->algorithm == nullptr) {
                return qsig::BadStructure;
            }
            digestEncryptionAlgorithm = algorithm;
            code = algorithm->algorithm->RecordRange();
            break;
        }
        case dertag::Context0:
            authenticatedAttributes = DerAs<CQPkcs7AuthenticatedAttributes>(node, derkind::AuthenticatedAttributes);
            if (authenticatedAttributes == nullptr) {
                return qsig::BadStructure;
            }
            code = authenticatedAttributes->RecordRange();
            break;
        case dertag::Context1:
            unauthenticatedAttributes =
                DerAs<CQPkcs7UnauthenticatedAttributes>(node, derkind::UnauthenticatedAttributes);
            if (unauthenticatedAttributes == nullptr) {
                return qsig::BadStructure;
            }
            // No range is recorded for these attributes; code still holds the success of
            // NextChildNode, so the test after the switch passes.
            break;
        default:
            return qsig::BadStructure;
        }
        if (OrnFailed(code)) {
            return code;
        }
    }
}

// Both attribute sets may be absent and the structure still counts as complete. VerifySignature
// and VerifyMessageDigestOf nevertheless fail without the authenticated ones.
OrnCode CQPkcs7SignerInfo::CheckComplete()
{
    return (version != nullptr && issuerAndSerialNumber != nullptr && digestAlgorithm != nullptr &&
            digestEncryptionAlgorithm != nullptr && encryptedDigest != nullptr)
               ? rc::Ok
               : qsig::BadStructure;
}

// Decodes the certificate's public key and the signature algorithm, requires RSA for both, then
// applies the public key to the signature value. The padding is not judged here: success means
// only that a block of modulus size was produced, and the caller must check its contents.
OrnCode CQPkcs7SignerInfo::RecoverSignatureBlock(CQX509Certificate* certificate, OrnMemoryStream* block)
{
    if (certificate == nullptr || block == nullptr) {
        return rc::BadArgument;
    }
    CQX509TbsCertificate* tbs = nullptr;
    OrnCode code = certificate->GetTbsCertificate(&tbs);
    if (OrnFailed(code)) {
        return code;
    }
    if (tbs == nullptr) {
        return rc::BadData;
    }
    CQDerNode* keyInfo = nullptr;
    code = tbs->GetSubjectPublicKeyInfo(&keyInfo);
    if (OrnFailed(code)) {
        return code;
    }
    if (keyInfo == nullptr) {
        return qsig::BadStructure;
    }
    RecoverObjects o;
    void* decoded = nullptr;
    code = DecodeDerItem(keyInfo, ASN1_ITEM_rptr(X509_PUBKEY), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    // Handed to the guard at once, because decoded is reused for the algorithm below.
    o.publicKey = static_cast<X509_PUBKEY*>(decoded);
    o.key = X509_PUBKEY_get(o.publicKey);
    if (o.key == nullptr) {
        return rc::BadData;
    }
    if (digestEncryptionAlgorithm == nullptr) {
        return qsig::BadStructure;
    }
    code = DecodeDerItem(digestEncryptionAlgorithm, ASN1_ITEM_rptr(X509_ALGOR), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    o.algorithm = static_cast<X509_ALGOR*>(decoded);
    if (!AcceptedSignatureNid(OBJ_obj2nid(o.algorithm->algorithm))) {
        return qsig::BadSignatureAlgorithm;
    }
    // The algorithm identifier comes from the signer and the key from the certificate, so an RSA
    // algorithm does not imply an RSA key.
    if (EVP_PKEY_get_base_id(o.key) != EVP_PKEY_RSA) {
        return qsig::BadKey;
    }
    // For RSA this is the modulus length in bytes, for example 256 for a 2048-bit key. The block
    // must be sized to it before OpenSSL writes into its data.
    const int n = EVP_PKEY_get_size(o.key);
    if (n <= 0) {
        return qsig::BadKey;
    }
    code = block->SetSize(static_cast<std::uint64_t>(n));
    if (OrnFailed(code)) {
        return code;
    }
    if (encryptedDigest == nullptr) {
        return rc::BadData;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    code = encryptedDigest->GetEncoding(&e, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr) {
        return rc::BadData;
    }
    // An RSA signature value is as long as the modulus, leading zero bytes included, so a shorter
    // or longer value is a mismatch.
    if (e.contentLength != static_cast<std::uint64_t>(n)) {
        return qsig::Mismatch;
    }
    // RSA_NO_PADDING keeps the leading 00 01 FF bytes in the output, which VerifySignature needs
    // to see. outLength goes in as the buffer capacity and comes back as the number of bytes
    // written, so it is compared with n again.
    o.ctx = EVP_PKEY_CTX_new(o.key, nullptr);
    std::size_t outLength = static_cast<std::size_t>(n);
    if (o.ctx == nullptr || EVP_PKEY_verify_recover_init(o.ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(o.ctx, RSA_NO_PADDING) != 1 ||
        EVP_PKEY_verify_recover(o.ctx, block->Data(), &outLength, p + e.headerLength,
                                static_cast<std::size_t>(e.contentLength)) != 1 ||
        outLength != static_cast<std::size_t>(n)) {
        return qsig::Mismatch;
    }
    return rc::Ok;
}

// Recovers the block, hashes the authenticated attributes and compares the block with the one
// expected for that hash. The content itself is not hashed, and a signer without authenticated
// attributes fails with BadStructure.
OrnCode CQPkcs7SignerInfo::VerifySignature(CQX509Certificate* certificate)
{
    OrnMemoryStream block;
    OrnCode code = RecoverSignatureBlock(certificate, &block);
    if (OrnFailed(code)) {
        return code;
    }
    if (authenticatedAttributes == nullptr) {
        return qsig::BadStructure;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    code = authenticatedAttributes->GetEncoding(&e, &p);
    if (OrnFailed(code) || p == nullptr) {
        return rc::BadData;
    }
    // Works on a copy because the first byte is replaced before hashing and the tree must stay as
    // read. Both tags take one byte, so the length bytes and the rest of the encoding remain
    // valid.
    std::vector<std::uint8_t> attributes;
    try {
        attributes.assign(p, p + e.totalLength);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    // The signature covers the attributes as an explicit SET OF, not with
    // their [0] IMPLICIT tag.
    attributes[0] = 0x31;
    if (digestAlgorithm == nullptr) {
        return qsig::BadStructure;
    }
    const EVP_MD* md = nullptr;
    code = DigestForAlgorithm(digestAlgorithm, qsig::BadSignatureAlgorithm, &md);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    code = DigestBytes(md, attributes.data(), attributes.size(), digest, &digestLength);
    if (OrnFailed(code)) {
        return code;
    }
    std::vector<std::uint8_t> info;
    if (!BuildDigestInfo(md, digest, digestLength, &info)) {
        return qsig::NoAlgorithm;
    }
    // EMSA-PKCS1-v1_5: 00 01 FF...FF (at least eight) 00 DigestInfo.
    const std::uint64_t n = block.Size();
    const std::uint8_t* b = block.Data();
    // The 11 bytes are 00 01, eight FF and the closing 00. With a 51-byte DigestInfo the smallest
    // accepted block is 62 bytes; this test also keeps the subtraction below from wrapping.
    if (n < info.size() + 11) {
        return qsig::Mismatch;
    }
    // Index of the 00 separator, counted back from the end so that DigestInfo must fill the block
    // exactly. With n = 256 and 51 bytes of DigestInfo it is 204, and bytes 2 to 203 must all be
    // FF.
    const std::uint64_t padEnd = n - info.size() - 1;
    if (b[0] != 0x00 || b[1] != 0x01 || b[padEnd] != 0x00) {
        return qsig::Mismatch;
    }
    for (std::uint64_t i = 2; i < padEnd; ++i) {
        if (b[i] != 0xFF) {
            return qsig::Mismatch;
        }
    }
    // Comparing the whole DigestInfo checks the hash algorithm and its lengths along with the
    // digest.
    return std::memcmp(b + padEnd + 1, info.data(), info.size()) == 0 ? rc::Ok : qsig::Mismatch;
}

// Hands out the attribute's node, not a copy. With no authenticated attributes the result is
// NoMoreChildren and a null output.
OrnCode CQPkcs7SignerInfo::GetMessageDigestValue(CQDerNode** out)
{
    *out = nullptr;
    if (authenticatedAttributes == nullptr) {
        return qsig::NoMoreChildren;
    }
    return authenticatedAttributes->GetMessageDigestValue(out);
}

OrnCode CQPkcs7SignerInfo::GetSigningTimeValue(CQDerNode** out)
{
    *out = nullptr;
    if (authenticatedAttributes == nullptr) {
        return qsig::NoMoreChildren;
    }
    return authenticatedAttributes->GetSigningTimeValue(out);
}

// Hashes the element's content with the signer's digest algorithm and compares the result with the
// messageDigest attribute. It does not check that the attributes are signed; VerifySignature does
// that.
OrnCode CQPkcs7SignerInfo::VerifyMessageDigestOf(CQDerNode* node)
{
    if (node == nullptr || digestAlgorithm == nullptr) {
        return rc::BadArgument;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    OrnCode code = node->GetEncoding(&e, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr) {
        return rc::BadData;
    }
    // The tag and length bytes are left out of the hash, as PKCS #7 requires. For an element
    // encoded as 04 03 61 62 63, headerLength is 2 and only 61 62 63 is hashed.
    const std::uint8_t* bytes = p + e.headerLength;
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool sha1 = false;
    bool md5 = false;
    // SHA-1 and MD5 are recognised by OID and go through their own functions, which report no
    // length, so digestLength is set by hand to 20 or 16. Other algorithms are looked up through
    // DigestForAlgorithm, and DigestBytes supplies the length.
    code = digestAlgorithm->MatchesAlgorithm(deroid::Sha1, sizeof deroid::Sha1, &sha1);
    if (OrnSucceeded(code) && !sha1) {
        code = digestAlgorithm->MatchesAlgorithm(deroid::Md5, sizeof deroid::Md5, &md5);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (sha1) {
        code = ComputeSha1(bytes, e.contentLength, digest, sizeof digest);
        digestLength = 20;
    } else if (md5) {
        code = ComputeMd5(bytes, e.contentLength, digest, sizeof digest);
        digestLength = 16;
    } else {
        const EVP_MD* md = nullptr;
        code = DigestForAlgorithm(digestAlgorithm, qsig::BadSignatureAlgorithm, &md);
        if (OrnSucceeded(code)) {
            code = DigestBytes(md, bytes, e.contentLength, digest, &digestLength);
        }
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (authenticatedAttributes == nullptr) {
        return qsig::BadStructure;
    }
    CQDerNode* expected = nullptr;
    code = authenticatedAttributes->GetMessageDigestValue(&expected);
    // A missing messageDigest attribute is reported as BadData, since without it there is nothing
    // to compare the computed digest with.
    if (code == qsig::NoMoreChildren || expected == nullptr) {
        return rc::BadData;
    }
    CQDerExtents x;
    const std::uint8_t* q = nullptr;
    code = expected->GetEncoding(&x, &q);
    if (OrnFailed(code)) {
        return code;
    }
    if (q == nullptr) {
        return rc::BadData;
    }
    // The length test comes first, so memcmp runs only when the attribute holds exactly
    // digestLength content bytes, such as 20 for SHA-1. A shortened digest is therefore a mismatch
    // even if its bytes agree.
    if (x.contentLength != digestLength || std::memcmp(q + x.headerLength, digest, digestLength) != 0) {
        return qsig::Mismatch;
    }
    return rc::Ok;
}
