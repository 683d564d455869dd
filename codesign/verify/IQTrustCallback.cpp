/*
 * Answers whether a certificate digest is accepted, first from the pinned table and, in the second
 * callback, then from the trust library.
 */
#include "codesign/verify/IQTrustCallback.h"

namespace {

const std::uint8_t* DigestOf(const QCertItemRecord* item)
{
    // The kind has to be tested before the downcast, since only a SHA-256 record has the field
    // read below.
    if (item == nullptr || item->kind != QCertItemSha256) {
        return nullptr;
    }
    return static_cast<const QCertItemSha256Record*>(item)->sha256;
}

} // namespace

OrnCode CQPinnedTrustCallback::Check(const QCertItemRecord* item)
{
    const std::uint8_t* digest = DigestOf(item);
    if (digest == nullptr) {
        return rc::BadArgument;
    }
    return m_settings.IsPinned(digest) ? rc::Ok : rc::BadData;
}

OrnCode CQTamaroTrustCallback::Check(const QCertItemRecord* item)
{
    const std::uint8_t* digest = DigestOf(item);
    if (digest == nullptr) {
        return rc::BadArgument;
    }
    if (m_settings.IsPinned(digest)) {
        return rc::Ok;
    }
    // A pinned digest returns earlier, so it never causes a load. Later calls reuse the library
    // held here.
    const OrnCode code = LoadTamaroLibrary(&library);
    if (OrnFailed(code)) {
        return code;
    }
    return QueryTamaroTrust(library, digest);
}
