#include "codesign/CQPeImageDigest.h"

#include "codesign/CQPeImageReader.h"
#include "codesign/QSignatureErrorCode.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

enum EventKind : std::uint32_t { kStart = 1, kExclusionStart = 2, kExclusionEnd = 3, kEnd = 255 };

struct Event {
    std::uint64_t position;
    std::uint32_t kind;
};

// At one position an exclusion end goes first, so that a range ending where
// another begins (or where the file ends) turns hashing back on before the
// next event is looked at.
int Rank(std::uint32_t kind)
{
    switch (kind) {
    case kExclusionEnd:
        return 0;
    case kStart:
        return 1;
    case kExclusionStart:
        return 2;
    default:
        return 3;
    }
}

OrnCode HashSpan(QPeHashContext* c, std::uint64_t from, std::uint64_t to, std::uint64_t* hashed)
{
    if (c->feeder.Stream() == nullptr) {
        return rc::BadData;
    }
    return c->feeder.Feed(c->md, from, to - from, hashed);
}

// Frees the digest context and the read buffer on every exit.
struct ContextGuard {
    QPeHashContext& c;
    ~ContextGuard()
    {
        c.feeder.Detach();
        EVP_MD_CTX_free(c.md);
        c.md = nullptr;
    }
};

} // namespace

OrnCode QDigestRangeList::AppendRange(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0) {
        return rc::Ok;
    }
    if (m_ranges.size() >= 0xFFFF) {
        return rc::BadData;
    }
    try {
        m_ranges.push_back(Range{offset, length});
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode HashExcludedRanges(QPeHashContext* context, std::uint64_t fileSize, std::uint64_t* hashed)
{
    if (context == nullptr || !context->ready || context->md == nullptr ||
        EVP_MD_CTX_get0_md(context->md) == nullptr) {
        return rc::BadData;
    }
    std::vector<Event> events;
    try {
        events.reserve(2 * (std::size_t{context->ranges.Count()} + 1));
        events.push_back({0, kStart});
        events.push_back({fileSize, kEnd});
        for (const QDigestRangeList::Range& r : context->ranges.Ranges()) {
            events.push_back({r.offset, kExclusionStart});
            events.push_back({r.offset + r.length, kExclusionEnd});
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.position != b.position ? a.position < b.position : Rank(a.kind) < Rank(b.kind);
    });
    bool hashing = events.front().kind == kStart;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (hashing) {
            const OrnCode code = HashSpan(context, events[i].position, events[i + 1].position, hashed);
            if (OrnFailed(code)) {
                return code;
            }
        }
        switch (events[i + 1].kind) {
        case kEnd:
            return rc::Ok;
        case kExclusionStart:
            hashing = false;
            break;
        case kExclusionEnd:
            hashing = true;
            break;
        default:
            break;
        }
    }
    return rc::Ok;
}

OrnCode ComputePeImageDigest(IOrnStream* file, const EVP_MD* md, std::uint8_t* out, std::uint32_t* length,
                             std::uint64_t chunk)
{
    QPeHashContext c;
    c.md = EVP_MD_CTX_new();
    ContextGuard guard{c};
    if (c.md == nullptr) {
        return rc::OutOfMemory;
    }
    if (file == nullptr || md == nullptr || out == nullptr || length == nullptr) {
        return rc::BadData;
    }
    c.chunkSize = chunk == 0 || chunk > kPeDigestChunkSize ? kPeDigestChunkSize : chunk;
    c.feeder.Attach(file, c.chunkSize);
    const int size = EVP_MD_get_size(md);
    if (size <= 0 || *length < static_cast<std::uint32_t>(size)) {
        return qsig::DigestFailed;
    }
    std::uint64_t fileSize = 0;
    OrnCode code = file->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    CQPeImageModel model(file);
    CQPeImageReader reader(&model);
    bool isPe = false;
    code = reader.Parse(&isPe);
    if (OrnFailed(code)) {
        return code;
    }
    if (!isPe) {
        return qsig::UnsupportedType;
    }
    if ((reader.isPe & 1) == 0 || (reader.imageKind != 1 && reader.imageKind != 2)) {
        return rc::BadData;
    }
    const std::uint64_t p = reader.PeOffset();
    const QPeDataDirectory table = reader.CertificateDirectory();
    const std::uint64_t dirOffset = reader.imageKind == 1 ? pe::kPe32CertDirOffset : pe::kPe32PlusCertDirOffset;
    code = c.ranges.AppendRange(p + pe::kCheckSumOffset, 4);
    if (OrnSucceeded(code)) {
        code = c.ranges.AppendRange(p + dirOffset, 8);
    }
    if (OrnSucceeded(code)) {
        code = c.ranges.AppendRange(table.virtualAddress, table.size);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (EVP_DigestInit_ex(c.md, md, nullptr) != 1) {
        return qsig::DigestFailed;
    }
    c.ready = true;
    code = HashExcludedRanges(&c, fileSize, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    if (fileSize % 8 != 0) {
        static const std::uint8_t zeros[8] = {};
        if (EVP_DigestUpdate(c.md, zeros, 8 - fileSize % 8) != 1) {
            return qsig::DigestFailed;
        }
    }
    std::memset(out, 0, *length);
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(c.md, out, &written) != 1) {
        return qsig::DigestFailed;
    }
    *length = written;
    return rc::Ok;
}
