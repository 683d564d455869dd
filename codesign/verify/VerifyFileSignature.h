// The driver of code-signature verification: recognises the kind of signed
// file, creates and opens its handler, lets it verify the signature and the
// file's digest, asks a trust callback about the signer's chain, reads the
// signer's names and the time stamp, and fills a result record.
// VerifyModuleSignature is the module loader's entry: 0 only when the
// signature is valid and the signing certificate itself trusted (pinned in
// the settings, or accepted by the maker's trust library).
//
// Handlers exist for PE images, compound files (MSI packages), catalogs and
// cabinets.
//
// Everything lives for one verification on the caller's thread. Codes:
// 0xA0018FB8 for a file of none of these types, 0xE0010045 for a file
// without signature, a signing certificate that cannot be read and, from
// VerifyModuleSignature, a signer not trusted; the handler's codes for a
// failing Open, VerifyDigest or chain question.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "codesign/formats/IQSignedFileHandler.h"
#include "codesign/verify/IQTrustCallback.h"

#include <openssl/x509.h>

#include <cstdint>
#include <string>

struct CQSignatureCheckResult {
    std::uint64_t timestampTime = 0; // 100-ns units since 1601-01-01 UTC
    std::string issuerCommonName;    // bytes as they stand in the certificate
    std::string subjectCommonName;
    std::uint8_t trusted = 0;        // the signing certificate itself is trusted
    std::uint8_t signedByMaker = 0;  // the subject is one of the maker's names
    std::uint8_t valid = 0;          // signature, digest, an accepted chain certificate, a time stamp
};

[[nodiscard]] OrnCode VerifyModuleSignature(IOrnStream* file);
// Reads the trust settings once for this verification.
[[nodiscard]] OrnCode VerifyFileSignature(IOrnStream* file, CQSignatureCheckResult* result,
                                          IQTrustCallback* callback);
[[nodiscard]] OrnCode VerifyFileSignature(IOrnStream* file, CQSignatureCheckResult* result,
                                          IQTrustCallback* callback, const QTrustSettings& settings);
// The handler comes back opened; on failure *handler is null.
[[nodiscard]] OrnCode CreateSignedFileHandler(IOrnStream* stream, IQSignedFileHandler** handler);
// The first common-name entry's bytes, unconverted; `name` stays as it was
// when the name has no common name.
[[nodiscard]] OrnCode GetCertificateCommonName(std::string* out, const X509_NAME* name);
