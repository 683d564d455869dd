/*
 * Verifies signed files of several formats and reports who signed them. The stream's detected type
 * selects a handler, which checks the file digest and supplies the signer chain; a callback then
 * judges the chain's certificates, and the signing certificate alone is judged once more for the
 * stricter trusted flag. VerifyModuleSignature reduces this to one code for module loading. Return
 * codes tell whether the check could be carried out, while the verdict itself is in the result
 * fields.
 */
#include "codesign/verify/VerifyFileSignature.h"

#include "codesign/formats/CQCabinetSignedFile.h"
#include "codesign/formats/CQCatalogSignedFile.h"
#include "codesign/formats/CQMsiSignedFile.h"
#include "codesign/formats/CQPeSignedFile.h"
#include "codesign/formats/DetectSignedFileType.h"
#include "codesign/QSignatureErrorCode.h"

#include <openssl/objects.h>

#include <memory>
#include <new>

namespace {

struct HandlerDeleter {
    void operator()(IQSignedFileHandler* h) const { IQSignedFileHandler::Destroy(h); }
};

// Parses the signing certificate, at chain index 0, and stores its subject and issuer common names
// in the result.
OrnCode SignerNames(IQSignedFileHandler* handler, CQSignatureCheckResult* result)
{
    const QCertItemRecord* item = nullptr;
    OrnCode code = handler->GetSignerChainItem(&item, 0, QCertItemEncoding);
    if (OrnFailed(code)) {
        return code;
    }
    const auto* encoding = static_cast<const QCertItemEncodingRecord*>(item);
    // The upper limit keeps the length within a 32-bit long, the type that d2i_X509 takes on some
    // platforms.
    if (item == nullptr || item->kind != QCertItemEncoding || encoding->encoding == nullptr ||
        encoding->length == 0 || encoding->length > 0x7FFFFFFF) {
        return rc::BadData;
    }
    // d2i_X509 moves the pointer it is given, so it works on a copy and the record stays
    // unchanged.
    const unsigned char* p = encoding->encoding;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(encoding->length));
    if (certificate == nullptr) {
        return rc::BadData;
    }
    code = GetCertificateCommonName(&result->subjectCommonName, X509_get_subject_name(certificate));
    if (OrnSucceeded(code)) {
        code = GetCertificateCommonName(&result->issuerCommonName, X509_get_issuer_name(certificate));
    }
    // Must wait until both names are copied out, because the name objects belong to the
    // certificate.
    X509_free(certificate);
    return code;
}

} // namespace

// Stores the first common name entry and ignores later ones. The bytes are taken as the
// certificate holds them, without conversion.
OrnCode GetCertificateCommonName(std::string* out, const X509_NAME* name)
{
    if (out == nullptr || name == nullptr) {
        return rc::BadArgument;
    }
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (entry == nullptr || OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) {
            continue;
        }
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        const unsigned char* data = value != nullptr ? ASN1_STRING_get0_data(value) : nullptr;
        if (data == nullptr) {
            out->clear();
            return rc::Ok;
        }
        try {
            out->assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(ASN1_STRING_length(value)));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        return rc::Ok;
    }
    // Without a common name the result is Ok and *out keeps its old content, so callers clear the
    // string beforehand.
    return rc::Ok;
}

OrnCode CreateSignedFileHandler(IOrnStream* stream, IQSignedFileHandler** handler)
{
    if (handler == nullptr) {
        return rc::BadArgument;
    }
    *handler = nullptr;
    std::uint32_t type = 0;
    OrnCode code = DetectSignedFileType(stream, &type);
    if (OrnFailed(code)) {
        return code;
    }
    std::unique_ptr<IQSignedFileHandler, HandlerDeleter> made;
    // The type is a set of bits and the first match in this order wins: a value with both the PE
    // and the cabinet bit gets the PE handler.
    if ((type & QSignedFilePe) != 0) {
        made.reset(new (std::nothrow) CQPeSignedFile(stream));
    } else if ((type & QSignedFileCompound) != 0) {
        made.reset(new (std::nothrow) CQMsiSignedFile(stream));
    } else if ((type & QSignedFileCatalog) != 0) {
        made.reset(new (std::nothrow) CQCatalogSignedFile(stream));
    } else if ((type & QSignedFileCabinet) != 0) {
        made.reset(new (std::nothrow) CQCabinetSignedFile(stream));
    } else {
        return qsig::UnsupportedType;
    }
    if (!made) {
        return rc::OutOfMemory;
    }
    // If opening fails, the smart pointer destroys the handler and *handler stays null.
    code = made->Open();
    if (OrnFailed(code)) {
        return code;
    }
    *handler = made.release();
    return rc::Ok;
}

OrnCode VerifyFileSignature(IOrnStream* file, CQSignatureCheckResult* result, IQTrustCallback* callback)
{
    const QTrustSettings settings = QTrustSettings::Load();
    return VerifyFileSignature(file, result, callback, settings);
}

OrnCode VerifyFileSignature(IOrnStream* file, CQSignatureCheckResult* result, IQTrustCallback* callback,
                            const QTrustSettings& settings)
{
    if (file == nullptr || result == nullptr || callback == nullptr) {
        return rc::BadArgument;
    }
    IQSignedFileHandler* raw = nullptr;
    OrnCode code = CreateSignedFileHandler(file, &raw);
    if (OrnFailed(code)) {
        return code;
    }
    std::unique_ptr<IQSignedFileHandler, HandlerDeleter> handler(raw);
    if (!handler->IsOpen()) {
        return rc::BadData;
    }
    // The digest comes first: if the content does not match, the call ends before any certificate
    // is judged.
    if (OrnFailed(code = handler->VerifyDigest())) {
        return code;
    }
    std::uint64_t count = 0;
    if (OrnFailed(code = handler->GetSignerChainLength(&count))) {
        return code;
    }
    // Walk from the certificate nearest the root to the signing one; the
    // first that the callback accepts makes the signature valid.
    result->valid = 0;
    // Counts down with i - 1 as index because i is unsigned and could not go below 0. A chain of 3
    // is asked in the order 2, 1, 0; an empty chain skips the loop and leaves valid at 0.
    for (std::uint64_t i = count; i > 0; --i) {
        const QCertItemRecord* item = nullptr;
        if (OrnFailed(code = handler->GetSignerChainItem(&item, static_cast<std::int32_t>(i - 1), QCertItemSha256))) {
            return code;
        }
        // A refusal by the callback only moves on to the next certificate, whereas a failure to
        // fetch an item ends the call.
        if (OrnSucceeded(callback->Check(item))) {
            result->valid = 1;
            break;
        }
    }
    result->timestampTime = 0;
    if (result->valid != 0) {
        // An accepted chain also needs a timestamp with a readable time. Lacking either withdraws
        // valid, but the call carries on and still fills in the names.
        if (!handler->HasTimestamp()) {
            result->valid = 0;
        } else if (OrnFailed(handler->GetTimestampTime(&result->timestampTime))) {
            result->valid = 0;
        }
    }
    result->trusted = 0;
    result->subjectCommonName.clear();
    result->issuerCommonName.clear();
    // Runs for an invalid signature too, so the names can be reported. The strings were cleared
    // above, since a certificate without a common name leaves them untouched.
    if (count > 0 && OrnFailed(code = SignerNames(handler.get(), result))) {
        return code;
    }
    result->signedByMaker = settings.IsMakerName(result->subjectCommonName) ? 1 : 0;
    if (result->valid != 0) {
        const QCertItemRecord* item = nullptr;
        if (OrnFailed(code = handler->GetSignerChainItem(&item, 0, QCertItemSha256))) {
            return code;
        }
        // Uses its own callback, so the answer does not depend on the caller's. If the caller's
        // callback accepted only the certificate at index 2, valid is 1, yet trusted stays 0
        // unless the one at index 0 is pinned or accepted by the trust library.
        CQTamaroTrustCallback own(settings);
        if (OrnSucceeded(own.Check(item))) {
            result->trusted = 1;
        }
    }
    return rc::Ok;
}

OrnCode VerifyModuleSignature(IOrnStream* file)
{
    const QTrustSettings settings = QTrustSettings::Load();
    CQSignatureCheckResult result;
    OrnCode code = rc::Ok;
    {
        // The inner block ends the callback's life, and with it any library it loaded, before the
        // result is evaluated.
        CQTamaroTrustCallback callback(settings);
        code = VerifyFileSignature(file, &result, &callback, settings);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // An Ok from the check is not enough, as it also covers refused signatures. trusted is set
    // only when valid was, so this one test covers both.
    return result.trusted != 0 ? rc::Ok : rc::BadData;
}
