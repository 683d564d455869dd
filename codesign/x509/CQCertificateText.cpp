/*
 * Turns two DER-encoded certificate parts, a Name and an INTEGER, into zero-terminated UTF-16
 * text. Both functions take the same path: the bytes are wrapped in a read-only BIO, OpenSSL
 * decodes them into an object, the object is printed into a memory BIO, and TakeText copies the
 * print into an array the caller owns. The OpenSSL objects are released before returning, so only
 * the text outlives the call.
 */
#include "codesign/x509/CQCertificateText.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <climits>
#include <new>

namespace {

// The BIO's bytes as a new UTF-16 text, each byte one code unit (the print
// is ASCII: OpenSSL escapes other bytes). Empty: no text, 0.
OrnCode TakeText(BIO* bio, char16_t** text)
{
    // The pointer leads into the BIO's own buffer, so the copy below has to be finished before the
    // caller frees the BIO.
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(bio, &bytes);
    if (n <= 0 || bytes == nullptr) {
        return rc::Ok;
    }
    // A print may carry a terminating zero; the text ends there.
    long used = 0;
    while (used < n && bytes[used] != '\0') {
        ++used;
    }
    if (used == 0) {
        return rc::Ok;
    }
    auto* out = new (std::nothrow) char16_t[static_cast<std::size_t>(used) + 1];
    if (out == nullptr) {
        return rc::OutOfMemory;
    }
    for (long i = 0; i < used; ++i) {
        // The cast keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
        // 0xFFE9.
        out[i] = static_cast<unsigned char>(bytes[i]);
    }
    out[used] = 0;
    *text = out;
    return rc::Ok;
}

} // namespace

OrnCode FormatCertificateName(char16_t** text, const std::uint8_t* der, std::uint64_t length)
{
    if (text == nullptr || der == nullptr) {
        return rc::BadArgument;
    }
    *text = nullptr;
    if (length > INT_MAX) {
        return rc::BadData;
    }
    BIO* in = BIO_new_mem_buf(der, static_cast<int>(length));
    if (in == nullptr) {
        return rc::OutOfMemory;
    }
    auto* name = static_cast<X509_NAME*>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(X509_NAME), in, nullptr));
    BIO_free(in);
    if (name == nullptr) {
        return rc::BadData;
    }
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) {
        X509_NAME_free(name);
        return rc::BadData;
    }
    OrnCode code = rc::Ok;
    if (X509_NAME_print_ex(out, name, 16, 0) >= 0) {
        code = TakeText(out, text);
    }
    BIO_free(out);
    X509_NAME_free(name);
    return code;
}

OrnCode FormatSerialNumber(char16_t** text, const std::uint8_t* der, std::uint64_t length)
{
    if (text == nullptr || der == nullptr) {
        return rc::BadArgument;
    }
    *text = nullptr;
    if (length > INT_MAX) {
        return rc::BadData;
    }
    BIO* in = BIO_new_mem_buf(der, static_cast<int>(length));
    if (in == nullptr) {
        return rc::OutOfMemory;
    }
    auto* serial = static_cast<ASN1_INTEGER*>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(ASN1_INTEGER), in, nullptr));
    BIO_free(in);
    if (serial == nullptr) {
        return rc::BadData;
    }
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) {
        ASN1_INTEGER_free(serial);
        return rc::Ok;
    }
    const int n = ASN1_STRING_length(serial);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    // Five or more magnitude bytes are printed as pairs: content 00 A1 02 03 04 05 loses its
    // leading zero in decoding, so n is 5 and the text is a1:02:03:04:05. The last pair is
    // followed by a zero byte instead of a colon, and TakeText stops there.
    if (n > 4) {
        BIO_printf(out, "%s", ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? " -" : "");
        for (int i = 0; i < n; ++i) {
            BIO_printf(out, "%02x%c", bytes[i], i + 1 == n ? '\0' : ':');
        }
    } else {
        const long value = ASN1_INTEGER_get(serial);
        auto v32 = static_cast<std::int32_t>(value);
        const bool negative = v32 < 0;
        // Widening before the negation keeps the smallest 32-bit value from overflowing. 0x1234
        // prints as 0x1234 and -5 as -0x5.
        const unsigned long shown =
            negative ? static_cast<unsigned long>(-static_cast<std::int64_t>(v32)) : static_cast<std::uint32_t>(v32);
        BIO_printf(out, "%s0x%lx", negative ? "-" : "", shown);
    }
    const OrnCode code = TakeText(out, text);
    BIO_free(out);
    ASN1_INTEGER_free(serial);
    return code;
}
