/*
 * Turns a list of excluded byte ranges into a sorted sequence of position events and walks it
 * once, feeding the digest the spans between events while hashing is switched on. AppendRange
 * fills the list beforehand; HashExcludedRanges reads it together with the caller's prepared
 * stream feeder and digest, and stops at the first failing span. Finalising the digest is left to
 * the caller.
 */
#include "base/crypto/OrnExcludedRangeHash.h"

#include <algorithm>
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

OrnCode HashSpan(QRangeHashContext* c, std::uint64_t from, std::uint64_t to, std::uint64_t* hashed)
{
    if (c->feeder.Stream() == nullptr) {
        return rc::BadData;
    }
    return c->feeder.Feed(c->md, from, to - from, hashed);
}

} // namespace

OrnCode QDigestRangeList::AppendRange(std::uint64_t offset, std::uint64_t length)
{
    // An empty range must not enter the list: its end would sort before its start at the same
    // position, and hashing would stay off after it.
    if (length == 0) {
        return rc::Ok;
    }
    // The cap keeps Count(), which narrows to 16 bits, from wrapping.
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

OrnCode HashExcludedRanges(QRangeHashContext* context, std::uint64_t fileSize, std::uint64_t* hashed)
{
    if (context == nullptr || !context->ready || context->md == nullptr ||
        EVP_MD_CTX_get0_md(context->md) == nullptr) {
        return rc::BadData;
    }
    std::vector<Event> events;
    try {
        // Room for the two file events and two per range, so no later push_back reallocates.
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
    // With 100 bytes and the range [40, 50) the order is 0, 40, 50, 100, so [0, 40) and [50, 100)
    // are fed.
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
