/*
 * Reads one element's tag and length bytes from memory in a single forward pass, with i as the
 * count of bytes used so far. When the bytes run out, the caller learns through needed how many to
 * supply and calls again from the first byte, since no state is kept between calls. For 30 82 01
 * 0A the result is tag 0x30, length 266 and a header of 1 + 3 bytes.
 */
#include "codesign/der/CQDerHeader.h"

#include "codesign/QSignatureErrorCode.h"

OrnCode ParseDerHeader(const std::uint8_t* bytes, std::uint32_t available, CQDerHeader* header,
                       std::uint32_t* needed)
{
    if (available == 0 || bytes == nullptr || header == nullptr || needed == nullptr) {
        return rc::BadArgument;
    }
    *needed = 1;
    *header = CQDerHeader{};
    const std::uint8_t b = bytes[0];
    header->tagClass = b & 0xC0;
    header->constructed = b & 0x20;
    header->tag = b;
    std::uint32_t i = 1;
    if ((b & 0x1F) == 0x1F) {
        header->tagForm = 2;
        std::uint64_t number = 0;
        std::uint32_t count = 0;
        for (;;) {
            *needed = i + 1;
            if (i >= available) {
                return rc::BufferTooSmall;
            }
            const std::uint8_t c = bytes[i++];
            ++count;
            number = (number << 7) | (c & 0x7F);
            if ((c & 0x80) == 0) {
                break;
            }
            // Eight bytes of seven bits fill 56 bits, which leaves the top byte of tag free for
            // the identifier byte.
            if (count == 8) {
                return qsig::BadLength;
            }
        }
        header->tagNumber = number;
        header->tag = (static_cast<std::uint64_t>(b) << 56) | number;
        header->tagByteCount = 1 + count;
    } else {
        header->tagForm = 1;
        header->tagNumber = b & 0x1F;
        header->tagByteCount = 1;
    }
    *needed = i + 1;
    if (i >= available) {
        return rc::BufferTooSmall;
    }
    const std::uint8_t l = bytes[i++];
    if (l == 0x80) {
        header->lengthForm = 2;
        // 0x80 is the raw length byte here, not a size; CQDerNode refuses form 2 before using it.
        header->length = 0x80;
        header->lengthByteCount = 1;
    } else if (l < 0x80) {
        header->lengthForm = 1;
        header->length = l;
        header->lengthByteCount = 1;
    } else {
        const std::uint32_t n = l & 0x7F;
        if (n > 9) {
            return qsig::BadLength;
        }
        *needed = i + n;
        if (available - i < n) {
            return rc::BufferTooSmall;
        }
        std::uint64_t length = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            // Nine length bytes are allowed, but the value must fit 64 bits.
            if ((length >> 56) != 0) {
                return qsig::BadLength;
            }
            length = (length << 8) | bytes[i++];
        }
        header->lengthForm = 1;
        header->length = length;
        header->lengthByteCount = 1 + n;
    }
    header->effectiveLengthForm = header->lengthForm;
    header->effectiveLength = header->length;
    // Set last, so a header left half filled by an early return still reads as not parsed.
    header->parsed = 1;
    return rc::Ok;
}
