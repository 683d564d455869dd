/*
 * Models one X.509 certificate as typed nodes over its DER encoding and answers the questions that
 * chain building asks of it. GetChildFactory picks a node class for each child by tag and
 * position; Validate then walks the children, checks their kinds and stores typed pointers,
 * without which the comparisons fail. The certificate forwards matching and name questions to its
 * tbsCertificate. GetItem builds records about the certificate on demand and keeps them until
 * Reset or destruction.
 */
#include "codesign/x509/CQX509Certificate.h"

#include "base/crypto/OrnByteRangeDigest.h"
#include "codesign/der/CQDerDigest.h"
#include "codesign/x509/CQCertificateText.h"

OrnCode CQX509SignatureValue::Validate()
{
    return Tag() == dertag::BitString ? rc::Ok : qsig::BadStructure;
}

OrnCode CQX509Version::Validate()
{
    return Tag() == dertag::Context0 ? rc::Ok : qsig::BadStructure;
}

// This class stands for both the validity and the public key info, and only the tag is checked.
// The key itself is decoded later, in VerifyLink.
OrnCode CQX509Sequence::Validate()
{
    return Tag() == dertag::Sequence ? rc::Ok : qsig::BadStructure;
}

// The constructor needs a kind besides the usual four arguments, which is why these two nodes have
// factories of their own. The tbsCertificate's Validate tells them apart by that kind.
OrnCode CQX509Sequence::MakeValidity(CQDerNode** out, const CQDerHeader& h, IOrnStream* s, std::uint64_t o,
                                     CQDerNode* p)
{
    auto* node = new (std::nothrow) CQX509Sequence(h, s, o, p, derkind::Validity);
    if (node == nullptr) {
        return rc::OutOfMemory;
    }
    *out = node;
    return rc::Ok;
}

OrnCode CQX509Sequence::MakePublicKeyInfo(CQDerNode** out, const CQDerHeader& h, IOrnStream* s, std::uint64_t o,
                                          CQDerNode* p)
{
    auto* node = new (std::nothrow) CQX509Sequence(h, s, o, p, derkind::PublicKeyInfo);
    if (node == nullptr) {
        return rc::OutOfMemory;
    }
    *out = node;
    return rc::Ok;
}

// No tag leads to success: a Sequence is reported as not implemented, everything else as bad
// structure.
OrnCode CQPkcs7ExtendedCertificate::Validate()
{
    return Tag() == dertag::Sequence ? rc::NotImplemented : qsig::BadStructure;
}

// ---- tbsCertificate ----

OrnCode CQX509TbsCertificate::Reset()
{
    // GetChildFactory refuses position 0 while versionState is set, so parsing again depends on
    // this going back to 0. The pointers below are borrowed from the children and must not outlive
    // them.
    versionState = 0;
    version = nullptr;
    serialNumber = nullptr;
    signature = nullptr;
    issuer = nullptr;
    validity = nullptr;
    subject = nullptr;
    subjectPublicKeyInfo = nullptr;
    selfIssued = 0;
    return CQDerNode::Reset();
}

// The first child decides the layout: an Integer means that there is no version (state 1), a
// Context0 that a version comes first (state 2). Children must therefore be offered from position
// 0 upwards.
OrnCode CQX509TbsCertificate::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                              std::uint32_t position)
{
    const std::uint64_t tag = h.tag;
    if (position == 0) {
        if (versionState != 0) {
            return qsig::BadKey;
        }
        if (tag == dertag::Context0) {
            versionState = 2;
        } else if (tag == dertag::Integer) {
            versionState = 1;
        } else {
            return qsig::BadKey;
        }
    }
    // With a version the fields sit one position later.
    const std::uint32_t shift = versionState == 2 ? 1 : 0;
    if (versionState == 2 && position == 0) {
        *factory = &MakeDerNode<CQX509Version>;
        return rc::Ok;
    }
    // Accepted here at any position after the version; it is Validate that expects the six fields
    // in unbroken order. In state 1 these tags fall through to BadKey.
    if (versionState == 2 && (tag == dertag::Context1 || tag == dertag::Context2 || tag == dertag::Context3)) {
        return rc::Ok; // unique identifiers and extensions: generic nodes
    }
    if (versionState != 1 && versionState != 2) {
        return qsig::BadKey;
    }
    // Cannot wrap, because position 0 with a version has already returned. With a version,
    // position 3 is field 2, the issuer; without one the issuer sits at position 2.
    const std::uint32_t field = position - shift;
    if (tag == dertag::Integer && field == 0) {
        *factory = &MakeDerNode<CQPkcs7SerialNumber>;
        return rc::Ok;
    }
    if (tag == dertag::Sequence) {
        switch (field) {
        case 1: *factory = &MakeDerNode<CQDerAlgorithmIdentifier>; return rc::Ok;
        case 2: *factory = &MakeDerNode<CQPkcs7IssuerName>; return rc::Ok;
        case 3: *factory = &CQX509Sequence::MakeValidity; return rc::Ok;
        case 4: *factory = &MakeDerNode<CQPkcs7IssuerName>; return rc::Ok;
        case 5: *factory = &CQX509Sequence::MakePublicKeyInfo; return rc::Ok;
        default: break;
        }
    }
    return qsig::BadKey;
}

// Fetches the children in order and requires the expected kind for each. The walk stops after the
// public key info, so unique identifiers and extensions are not fetched here. The six field
// pointers are set only when all six fit, so a failure leaves them as they were.
OrnCode CQX509TbsCertificate::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadKey;
    }
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    if (entry == nullptr) {
        return qsig::BadKey;
    }
    if (node == nullptr) {
        return qsig::BadStructure;
    }
    // versionState comes from GetChildFactory's look at the first child. In state 2 one more child
    // has to be fetched to reach the serial number, which the loop below expects to find already
    // in node.
    if (versionState == 2) {
        version = DerAs<CQX509Version>(node, derkind::Version);
        if (version == nullptr) {
            return qsig::BadKey;
        }
        code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (entry == nullptr) {
            return qsig::NoMoreChildren;
        }
    } else if (versionState != 1) {
        return qsig::BadKey;
    }
    static const std::uint32_t kKinds[] = {derkind::SerialNumber, derkind::AlgorithmIdentifier,
                                           derkind::IssuerName,   derkind::Validity,
                                           derkind::IssuerName,   derkind::PublicKeyInfo};
    CQDerNode* fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            code = NextChildNode(&entry, &node);
            if (OrnFailed(code)) {
                return code;
            }
            if (entry == nullptr) {
                return qsig::NoMoreChildren;
            }
        }
        if (node == nullptr) {
            return qsig::BadStructure;
        }
        fields[i] = node->AsKind(kKinds[i]);
        if (fields[i] == nullptr) {
            return qsig::BadStructure;
        }
    }
    // These casts rest on the kind checks above, so the order of kKinds and of these lines must
    // change together. Issuer and subject are both Names and share one kind; only their place
    // tells them apart.
    serialNumber = static_cast<CQPkcs7SerialNumber*>(fields[0]);
    signature = static_cast<CQDerAlgorithmIdentifier*>(fields[1]);
    issuer = static_cast<CQPkcs7IssuerName*>(fields[2]);
    validity = static_cast<CQX509Sequence*>(fields[3]);
    subject = static_cast<CQPkcs7IssuerName*>(fields[4]);
    subjectPublicKeyInfo = static_cast<CQX509Sequence*>(fields[5]);
    return rc::Ok;
}

// Compares the serial number first and the issuer only if that is equal; matched becomes true only
// when both are. A missing field is an error and not a mismatch, and in FindInPool such an error
// ends the whole search.
OrnCode CQX509TbsCertificate::MatchesIssuerAndSerial(CQPkcs7IssuerAndSerialNumber* issuerAndSerial, bool* matched)
{
    if (matched == nullptr || issuerAndSerial == nullptr) {
        return rc::BadArgument;
    }
    *matched = false;
    CQPkcs7SerialNumber* theirSerial = issuerAndSerial->GetSerialNumber();
    if (theirSerial == nullptr) {
        return rc::BadData;
    }
    if (serialNumber == nullptr) {
        return qsig::BadStructure;
    }
    bool equal = false;
    OrnCode code = theirSerial->ContentEquals(serialNumber, &equal);
    if (OrnFailed(code) || !equal) {
        return code;
    }
    CQPkcs7IssuerName* theirIssuer = issuerAndSerial->GetIssuer();
    if (theirIssuer == nullptr || issuer == nullptr) {
        return rc::BadData;
    }
    return theirIssuer->ContentEquals(issuer, matched);
}

// This getter and the three after it hand out borrowed pointers, which are null from Reset until
// Validate succeeds.
OrnCode CQX509TbsCertificate::GetIssuer(CQPkcs7IssuerName** out)
{
    *out = issuer;
    return rc::Ok;
}

OrnCode CQX509TbsCertificate::GetSubject(CQPkcs7IssuerName** out)
{
    *out = subject;
    return rc::Ok;
}

OrnCode CQX509TbsCertificate::GetSerialNumber(CQPkcs7SerialNumber** out)
{
    *out = serialNumber;
    return rc::Ok;
}

OrnCode CQX509TbsCertificate::GetSubjectPublicKeyInfo(CQDerNode** out)
{
    *out = subjectPublicKeyInfo;
    return rc::Ok;
}

// Self-issued means equal issuer and subject names; it says nothing about the signature, which
// VerifyLink checks. The answer is also stored in selfIssued, where it lasts until Reset or the
// next call.
OrnCode CQX509TbsCertificate::ComputeSelfIssued(bool* flag)
{
    *flag = false;
    if (issuer == nullptr || subject == nullptr) {
        return qsig::BadStructure;
    }
    const OrnCode code = issuer->ContentEquals(subject, flag);
    selfIssued = *flag ? 1 : 0;
    return code;
}

OrnCode CQX509TbsCertificate::SubjectEquals(CQDerNode* name, bool* equal)
{
    *equal = false;
    if (name == nullptr) {
        return rc::BadArgument;
    }
    if (subject == nullptr) {
        return rc::BadData;
    }
    return subject->ContentEquals(name, equal);
}

// ---- certificate ----

CQX509Certificate::~CQX509Certificate()
{
    FreeCertificateItems();
    tbsCertificate = nullptr;
    signatureAlgorithm = nullptr;
    signatureValue = nullptr;
}

// The names record owns three texts made with new[], so they are freed before it. The encoding
// record's bytes belong to the node and are left alone. Each pointer is set to null, which lets
// Reset and the destructor both call this.
void CQX509Certificate::FreeCertificateItems()
{
    delete statusItem;
    statusItem = nullptr;
    delete sha256Item;
    sha256Item = nullptr;
    delete encodingItem;
    encodingItem = nullptr;
    if (namesItem != nullptr) {
        delete[] namesItem->issuer;
        delete[] namesItem->subject;
        delete[] namesItem->serialNumber;
        delete namesItem;
        namesItem = nullptr;
    }
}

OrnCode CQX509Certificate::Reset()
{
    tbsCertificate = nullptr;
    signatureAlgorithm = nullptr;
    signatureValue = nullptr;
    // Records point into the children's bytes; they go with them.
    FreeCertificateItems();
    return CQDerNode::Reset();
}

// Exactly three places are known; a fourth child, or a known tag in the wrong place, is refused.
OrnCode CQX509Certificate::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*,
                                           std::uint32_t position)
{
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQX509TbsCertificate>;
    } else if (h.tag == dertag::Sequence && position == 1) {
        *factory = &MakeDerNode<CQDerAlgorithmIdentifier>;
    } else if (h.tag == dertag::BitString && position == 2) {
        *factory = &MakeDerNode<CQX509SignatureValue>;
    } else {
        return qsig::BadStructure;
    }
    return rc::Ok;
}

// The pointers are stored only after all three children had the expected kind, so a failure never
// leaves a half-filled certificate.
OrnCode CQX509Certificate::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    static const std::uint32_t kKinds[] = {derkind::TbsCertificate, derkind::AlgorithmIdentifier,
                                           derkind::SignatureValue};
    CQDerNode* fields[3] = {};
    CQDerChildEntry* entry = nullptr;
    for (int i = 0; i < 3; ++i) {
        CQDerNode* node = nullptr;
        const OrnCode code = NextChildNode(&entry, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (entry == nullptr) {
            return qsig::NoMoreChildren;
        }
        fields[i] = node != nullptr ? node->AsKind(kKinds[i]) : nullptr;
        if (fields[i] == nullptr) {
            return qsig::BadStructure;
        }
    }
    tbsCertificate = static_cast<CQX509TbsCertificate*>(fields[0]);
    signatureAlgorithm = static_cast<CQDerAlgorithmIdentifier*>(fields[1]);
    signatureValue = static_cast<CQX509SignatureValue*>(fields[2]);
    return rc::Ok;
}

OrnCode CQX509Certificate::GetTbsCertificate(CQX509TbsCertificate** out)
{
    *out = tbsCertificate;
    return rc::Ok;
}

OrnCode CQX509Certificate::GetSignatureAlgorithm(CQDerAlgorithmIdentifier** out)
{
    *out = signatureAlgorithm;
    return rc::Ok;
}

OrnCode CQX509Certificate::GetSignatureValue(CQX509SignatureValue** out)
{
    *out = signatureValue;
    return rc::Ok;
}

OrnCode CQX509Certificate::MatchesIssuerAndSerial(CQPkcs7IssuerAndSerialNumber* issuerAndSerial, bool* matched)
{
    *matched = false;
    if (tbsCertificate == nullptr) {
        return qsig::BadStructure;
    }
    return tbsCertificate->MatchesIssuerAndSerial(issuerAndSerial, matched);
}

OrnCode CQX509Certificate::SubjectEquals(CQDerNode* name, bool* equal)
{
    *equal = false;
    if (tbsCertificate == nullptr) {
        return qsig::BadStructure;
    }
    return tbsCertificate->SubjectEquals(name, equal);
}

// Each call compares the names again and refreshes the flag kept in tbsCertificate. BuildChain
// makes this call for every certificate it adds.
OrnCode CQX509Certificate::IsSelfIssued(bool* flag)
{
    *flag = false;
    if (tbsCertificate == nullptr) {
        return qsig::BadStructure;
    }
    return tbsCertificate->ComputeSelfIssued(flag);
}

namespace {

// Runs a formatter over the node's whole encoding, tag and length included, as the decoders
// expect. The formatters may answer 0 without a text when the print is empty; a names record needs
// all three texts, so this becomes BadData. A Name encoded as 30 00 is such a case.
OrnCode NewText(CQDerNode* node, OrnCode (*format)(char16_t**, const std::uint8_t*, std::uint64_t),
                char16_t** text)
{
    if (node == nullptr) {
        return rc::BadData;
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
    code = format(text, p, e.totalLength);
    if (OrnSucceeded(code) && *text == nullptr) {
        code = rc::BadData;
    }
    return code;
}

} // namespace

// Each record is built on first request and then reused. The certificate owns it: callers must not
// delete it or use it after Reset.
OrnCode CQX509Certificate::GetItem(const QCertItemRecord** out, std::uint32_t itemKind)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    QCertItemRecord* record = nullptr;
    switch (itemKind) {
    case QCertItemStatus:
        if (statusItem == nullptr) {
            statusItem = new (std::nothrow) QCertItemRecord{QCertItemStatus};
            if (statusItem == nullptr) {
                return rc::OutOfMemory;
            }
        }
        record = statusItem;
        break;
    case QCertItemSha256:
        if (sha256Item == nullptr) {
            CQDerExtents e;
            const std::uint8_t* p = nullptr;
            OrnCode code = GetEncoding(&e, &p);
            if (OrnFailed(code)) {
                return code;
            }
            if (p == nullptr) {
                return rc::BadArgument;
            }
            auto* made = new (std::nothrow) QCertItemSha256Record;
            if (made == nullptr) {
                return rc::OutOfMemory;
            }
            made->kind = QCertItemSha256;
            code = ComputeSha256(p, e.totalLength, made->sha256, sizeof made->sha256);
            if (OrnFailed(code)) {
                delete made;
                return code;
            }
            // Stored only after the digest succeeded, so a failed attempt leaves nothing cached
            // and the next call tries again.
            sha256Item = made;
        }
        record = sha256Item;
        break;
    case QCertItemNames:
        if (namesItem == nullptr) {
            if (tbsCertificate == nullptr) {
                return rc::BadData;
            }
            auto* made = new (std::nothrow) QCertItemNamesRecord;
            if (made == nullptr) {
                return rc::OutOfMemory;
            }
            made->kind = QCertItemNames;
            OrnCode code = NewText(tbsCertificate->issuer, &FormatCertificateName, &made->issuer);
            if (OrnSucceeded(code)) {
                code = NewText(tbsCertificate->subject, &FormatCertificateName, &made->subject);
            }
            if (OrnSucceeded(code)) {
                code = NewText(tbsCertificate->serialNumber, &FormatSerialNumber, &made->serialNumber);
            }
            // All three texts are deleted even if a formatter was not reached, which works only
            // while the record's pointers start as null.
            if (OrnFailed(code)) {
                delete[] made->issuer;
                delete[] made->subject;
                delete[] made->serialNumber;
                delete made;
                return code;
            }
            namesItem = made;
        }
        record = namesItem;
        break;
    case QCertItemEncoding:
        if (encodingItem != nullptr && encodingItem->encoding == nullptr) {
            delete encodingItem;
            encodingItem = nullptr;
        }
        if (encodingItem == nullptr) {
            CQDerExtents e;
            const std::uint8_t* p = nullptr;
            const OrnCode code = GetEncoding(&e, &p);
            if (OrnFailed(code)) {
                return code;
            }
            if (p == nullptr) {
                return rc::BadData;
            }
            auto* made = new (std::nothrow) QCertItemEncodingRecord;
            if (made == nullptr) {
                return rc::OutOfMemory;
            }
            made->kind = QCertItemEncoding;
            // Points at the node's own bytes and copies nothing, which is why Reset has to drop
            // the record.
            made->encoding = p;
            made->length = e.totalLength;
            encodingItem = made;
        }
        record = encodingItem;
        break;
    default:
        return rc::BadArgument;
    }
    // Refreshed on every call, since VerifyChainSignatures may have run after the record was made.
    // A record of this kind handed out earlier is the same object and changes with it.
    record->verified = verified;
    *out = record;
    return rc::Ok;
}
