// X.509 certificates as DER nodes: the certificate, its tbsCertificate and
// the small wrappers below it, and the per-certificate items handed to the
// trust decision (status, SHA-256 of the whole encoding, printable names,
// the encoding itself).
//
// Certificates live below a CQPkcs7CertificateSet, which keeps its bytes in
// memory, so every node here can hand out its encoding. Owned by their
// parent node, one thread. Names and serial numbers compare byte-exact.
// Validity dates, key usage and revocation are not checked: trust is a
// pinned signing certificate.
#pragma once

#include "codesign/der/CQDerPrimitives.h"

enum QCertItemKind : std::uint32_t {
    QCertItemStatus = 0,
    QCertItemSha256 = 1,
    QCertItemNames = 2,
    QCertItemEncoding = 4,
};

// Every item record starts with these two fields; `verified` is refreshed
// from the certificate on every request.
struct QCertItemRecord {
    QCertItemKind kind;
    std::uint8_t verified = 0;
};

struct QCertItemSha256Record : QCertItemRecord {
    std::uint8_t sha256[32] = {};
};

// Texts owned by the record (delete[]), freed with it.
struct QCertItemNamesRecord : QCertItemRecord {
    char16_t* issuer = nullptr;
    char16_t* subject = nullptr;
    char16_t* serialNumber = nullptr;
};

struct QCertItemEncodingRecord : QCertItemRecord {
    const std::uint8_t* encoding = nullptr;
    std::uint64_t length = 0;
};

class CQX509SignatureValue : public CQDerNode {
public:
    CQX509SignatureValue(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::SignatureValue;
    }
    [[nodiscard]] OrnCode Validate() override;
};

class CQX509Version : public CQDerNode {
public:
    CQX509Version(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::Version;
    }
    [[nodiscard]] OrnCode Validate() override;
};

// validity (kind 14) and subjectPublicKeyInfo (kind 15).
class CQX509Sequence : public CQDerNode {
public:
    CQX509Sequence(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p, std::uint32_t k)
        : CQDerNode(h, s, o, p)
    {
        kind = k;
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Validate() override;
    [[nodiscard]] static OrnCode MakeValidity(CQDerNode** out, const CQDerHeader& h, IOrnStream* s,
                                              std::uint64_t o, CQDerNode* p);
    [[nodiscard]] static OrnCode MakePublicKeyInfo(CQDerNode** out, const CQDerHeader& h, IOrnStream* s,
                                                   std::uint64_t o, CQDerNode* p);
};

// A [0] element of the certificates field: never accepted.
class CQPkcs7ExtendedCertificate : public CQDerNode {
public:
    CQPkcs7ExtendedCertificate(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::ExtendedCertificate;
        loadIntoMemory = 1;
    }
    [[nodiscard]] OrnCode Validate() override;
};

class CQX509TbsCertificate : public CQDerNode {
public:
    CQX509TbsCertificate(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p)
        : CQDerNode(h, s, o, p)
    {
        kind = derkind::TbsCertificate;
    }
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    [[nodiscard]] virtual OrnCode MatchesIssuerAndSerial(CQPkcs7IssuerAndSerialNumber* issuerAndSerial,
                                                         bool* matched);
    [[nodiscard]] virtual OrnCode GetIssuer(CQPkcs7IssuerName** out);
    [[nodiscard]] virtual OrnCode GetSubject(CQPkcs7IssuerName** out);
    [[nodiscard]] virtual OrnCode GetSerialNumber(CQPkcs7SerialNumber** out);
    [[nodiscard]] virtual OrnCode ComputeSelfIssued(bool* flag);
    [[nodiscard]] virtual OrnCode GetSubjectPublicKeyInfo(CQDerNode** out);
    [[nodiscard]] virtual OrnCode SubjectEquals(CQDerNode* name, bool* equal);
    virtual bool IsSelfIssued() const { return selfIssued != 0; }

    std::uint32_t versionState = 0; // 0 before the first child, 1 no version, 2 version present
    CQX509Version* version = nullptr;
    CQPkcs7SerialNumber* serialNumber = nullptr;
    CQDerAlgorithmIdentifier* signature = nullptr;
    CQPkcs7IssuerName* issuer = nullptr;
    CQX509Sequence* validity = nullptr;
    CQPkcs7IssuerName* subject = nullptr;
    CQX509Sequence* subjectPublicKeyInfo = nullptr;
    std::uint8_t selfIssued = 0;
};

class CQX509Certificate : public CQDerNode {
public:
    CQX509Certificate(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = derkind::Certificate;
    }
    ~CQX509Certificate() override;
    [[nodiscard]] OrnCode Reset() override;
    [[nodiscard]] OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                          std::uint8_t* stop, std::uint32_t position) override;
    [[nodiscard]] OrnCode Validate() override;

    [[nodiscard]] virtual OrnCode GetTbsCertificate(CQX509TbsCertificate** out);
    [[nodiscard]] virtual OrnCode MatchesIssuerAndSerial(CQPkcs7IssuerAndSerialNumber* issuerAndSerial,
                                                         bool* matched);
    [[nodiscard]] virtual OrnCode SubjectEquals(CQDerNode* name, bool* equal);
    // The record of `itemKind`, made once and owned by the certificate;
    // 0xE0010002 for an unknown kind (3 included).
    [[nodiscard]] virtual OrnCode GetItem(const QCertItemRecord** out, std::uint32_t itemKind);
    [[nodiscard]] virtual OrnCode GetSignatureAlgorithm(CQDerAlgorithmIdentifier** out);
    [[nodiscard]] virtual OrnCode GetSignatureValue(CQX509SignatureValue** out);
    // Compares issuer and subject (and remembers the answer).
    [[nodiscard]] virtual OrnCode IsSelfIssued(bool* flag);

    // Frees the four cached item records.
    void FreeCertificateItems();

    std::uint8_t verified = 0;
    CQX509TbsCertificate* tbsCertificate = nullptr;
    CQDerAlgorithmIdentifier* signatureAlgorithm = nullptr;
    CQX509SignatureValue* signatureValue = nullptr;
    QCertItemRecord* statusItem = nullptr;
    QCertItemSha256Record* sha256Item = nullptr;
    QCertItemEncodingRecord* encodingItem = nullptr;
    QCertItemNamesRecord* namesItem = nullptr;
};
