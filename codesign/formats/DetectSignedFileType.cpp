/*
 * Tells which kind of signed file a stream holds from its leading bytes, walking DER only as far
 * as a catalog needs. DetectSignedFileType compares the first eight bytes with fixed signatures
 * and asks IsCatalogFile once the PE and compound file tests have failed. IsCatalogFile moves one
 * running offset through nested elements: ReadElement checks a tag and measures the element, and
 * MatchOid compares an object identifier. Both remap the same window, so bytes seen through it
 * before a call must not be used after it.
 */
#include "codesign/formats/DetectSignedFileType.h"

#include "codesign/der/CQMappedFileWindow.h"
#include "codesign/QSignatureErrorCode.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kProbe = 10;
// Content bytes only, without tag and length, because MatchOid compares behind the element's
// header. Both identifiers must stay nine bytes long to fit its fixed length.
constexpr std::uint8_t kSignedDataOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::uint8_t kTrustListOid[9] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01};
constexpr std::uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

struct Element {
    std::uint64_t header = 0;
    std::uint64_t length = 0;
};

// The element at `offset` must carry `tag`, a definite non-zero length whose
// bytes fit the ten mapped bytes, and ten bytes of file from its start.
OrnCode ReadElement(CQMappedFileWindow& window, std::uint64_t offset, std::uint64_t size, std::uint8_t tag,
                    Element* out)
{
    // Comparing offset with size first keeps the subtraction from wrapping.
    if (offset > size || size - offset < kProbe) {
        return rc::EndOfData;
    }
    OrnCode code = window.Map(static_cast<std::int64_t>(offset), kProbe, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window.data == nullptr || window.available < kProbe) {
        return rc::BadData;
    }
    const std::uint8_t* p = window.data;
    if (p[0] != tag) {
        return qsig::UnsupportedType;
    }
    std::uint64_t length = p[1];
    std::uint64_t header = 2;
    // Long form: the low seven bits count the length bytes that follow. For 30 82 05 10, n is 2,
    // the length is 0x0510 = 1296 and the header takes 4 bytes. A count of 0 is the indefinite
    // form and is refused, and no more than 8 length bytes fit the ten mapped ones.
    if ((p[1] & 0x80) != 0) {
        const std::uint64_t n = p[1] & 0x7F;
        if (n == 0 || 2 + n > kProbe) {
            return rc::BadData;
        }
        length = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            length = (length << 8) | p[2 + i];
        }
        length &= 0xFFFFFFFFu;
        header = 2 + n;
    }
    if (length == 0) {
        return rc::BadData;
    }
    out->header = header;
    out->length = length;
    return rc::Ok;
}

// The content of an OBJECT IDENTIFIER element must be exactly `oid` and the
// element must end within the file.
OrnCode MatchOid(CQMappedFileWindow& window, std::uint64_t offset, std::uint64_t size, const std::uint8_t* oid,
                 Element* element)
{
    OrnCode code = ReadElement(window, offset, size, 0x06, element);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t content = offset + element->header;
    if (element->length != 9 || content + element->length > size) {
        return qsig::UnsupportedType;
    }
    // Header and content together take at least 11 bytes, one more than ReadElement maps, so the
    // content gets a mapping of its own.
    code = window.Map(static_cast<std::int64_t>(content), 9, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window.data == nullptr || window.available < 9) {
        return rc::BadData;
    }
    return std::memcmp(window.data, oid, 9) == 0 ? rc::Ok : qsig::UnsupportedType;
}

} // namespace

OrnCode IsCatalogFile(IOrnStream* stream)
{
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t size = 0;
    OrnCode code = stream->GetSize(&size);
    if (OrnFailed(code)) {
        return code;
    }
    if (size < kProbe) {
        return rc::EndOfData;
    }
    CQMappedFileWindow window;
    window.Attach(stream);
    Element e;
    std::uint64_t at = 0;
    // ContentInfo SEQUENCE: step in.
    if (OrnFailed(code = ReadElement(window, at, size, 0x30, &e))) {
        return code;
    }
    // Adding the header alone enters an element, while adding header and length steps over it.
    // After 30 82 xx xx the walk stands at 4, and an identifier of 06 09 plus nine bytes then
    // takes it to 15.
    at += e.header;
    if (size - at < kProbe) {
        return rc::EndOfData;
    }
    // contentType signedData, then the [0] content.
    if (OrnFailed(code = MatchOid(window, at, size, kSignedDataOid, &e))) {
        return code;
    }
    at += e.header + e.length;
    const std::uint8_t stepInto[] = {0xA0, 0x30};
    for (const std::uint8_t tag : stepInto) {
        if (OrnFailed(code = ReadElement(window, at, size, tag, &e))) {
            return code;
        }
        at += e.header;
    }
    // version and digest algorithms skipped whole.
    const std::uint8_t skipWhole[] = {0x02, 0x31};
    for (const std::uint8_t tag : skipWhole) {
        if (OrnFailed(code = ReadElement(window, at, size, tag, &e))) {
            return code;
        }
        at += e.header + e.length;
    }
    // The encapsulated content: its type must be a certificate trust list.
    if (OrnFailed(code = ReadElement(window, at, size, 0x30, &e))) {
        return code;
    }
    at += e.header;
    return MatchOid(window, at, size, kTrustListOid, &e);
}

OrnCode DetectSignedFileType(IOrnStream* stream, std::uint32_t* type)
{
    if (stream == nullptr || type == nullptr) {
        return rc::BadArgument;
    }
    *type = QSignedFileNone;
    // Zeroed so that bytes a shorter file lacks stay zero and cannot complete a signature.
    std::uint8_t first[8] = {};
    {
        CQMappedFileWindow window;
        window.Attach(stream);
        const OrnCode code = window.Map(0, 8, true);
        if (code == rc::EndOfData) {
            return rc::Ok;
        }
        if (OrnFailed(code)) {
            return code;
        }
        if (window.data == nullptr) {
            return rc::BadData;
        }
        std::memcpy(first, window.data, static_cast<std::size_t>(std::min<std::uint64_t>(window.available, 8)));
    }
    // A file that IsCatalogFile refuses simply goes on to the cabinet test, which needs four bytes
    // where the catalog walk needs at least ten. If nothing matches, the type stays
    // QSignedFileNone and the result is still rc::Ok.
    if (first[0] == 0x4D && first[1] == 0x5A) {
        *type = QSignedFilePe;
    } else if (std::memcmp(first, kCompoundSignature, 8) == 0) {
        *type = QSignedFileCompound;
    } else if (OrnSucceeded(IsCatalogFile(stream))) {
        *type = QSignedFileCatalog;
    } else if (std::memcmp(first, "MSCF", 4) == 0) {
        *type = QSignedFileCabinet;
    }
    return rc::Ok;
}
