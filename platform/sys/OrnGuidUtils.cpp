/*
 * Makes ids from a process-wide counter and fresh random bytes, and reads GUID text into the same
 * structure. Both functions gather sixteen bytes first and write the output only when nothing more
 * can fail. The counter is the only state that calls share.
 */
#include "platform/sys/OrnGuidUtils.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/sys/OrnRandom.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<std::uint64_t> g_counter{0};

} // namespace

std::int32_t OrnGuidUtils::CreateLuid(GUID& out)
{
    std::uint64_t random = 0;
    const std::int32_t rc = OrnFillRandomBytes(&random, sizeof random);
    if (OrnFailed(rc)) {
        return rc;
    }
    // The draw comes first, so a failed one uses up no count. Relaxed order is enough: fetch_add
    // alone keeps the values distinct, and no other data is published through the counter.
    const std::uint64_t count = g_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint8_t bytes[16];
    std::memcpy(bytes, &count, 8);
    std::memcpy(bytes + 8, &random, 8);
    std::memcpy(&out, bytes, sizeof out);
    return 0;
}

std::int32_t OrnGuidUtils::Parse(const char16_t* text, std::uint64_t length, GUID& out)
{
    constexpr std::int32_t kBadData = orncode::BadData;
    if (text == nullptr) {
        return kBadData;
    }
    // Braces are accepted only as a pair around exactly 36 units; skipping them leaves one layout
    // to check.
    if (length == 38 && text[0] == u'{' && text[37] == u'}') {
        ++text;
        length = 36;
    }
    if (length != 36) {
        return kBadData;
    }
    std::uint8_t bytes[16];
    std::size_t n = 0;
    // i moves by one over a dash and by two over a digit pair. With the dashes at fixed places,
    // the other 32 units fill exactly 16 bytes.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-') {
                return kBadData;
            }
            ++i;
            continue;
        }
        int digits[2];
        for (int k = 0; k < 2; ++k) {
            const char16_t c = text[i + k];
            digits[k] = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
            if (digits[k] < 0) {
                return kBadData;
            }
        }
        bytes[n++] = static_cast<std::uint8_t>(digits[0] * 16 + digits[1]);
        i += 2;
    }
    GUID g;
    // The text puts the most significant digits first, so the numeric fields are built by shifts,
    // not copied: "01020304" gives Data1 0x01020304 whatever the machine's byte order.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
              bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int k = 0; k < 8; ++k) {
        g.Data4[k] = bytes[8 + k];
    }
    out = g;
    return 0;
}
