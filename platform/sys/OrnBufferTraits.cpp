/*
 * Writes UTF-16 text into a caller's container through its descriptor: resize first, then copy
 * into the refreshed view. Source text may point into the target itself, so its position is kept
 * as an offset across the resize.
 */
#include "platform/sys/OrnBufferTraits.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/sys/OrnStringRef.h"

#include <cstring>

namespace {

// Whether text lies in the reference's current data, so that a resize could
// move or overwrite it.
bool InsideData(const OrnMutableStringRefBase2& reference, const char16_t* text)
{
    const char16_t* data = reference.WideData();
    // The end address counts as inside, which covers an empty text placed there.
    return data != nullptr && text != nullptr && text >= data && text <= data + reference.Length();
}

void MoveUnits(char16_t* target, const char16_t* source, std::uint64_t n)
{
    // Zero units may come with null pointers, which memmove must not receive; memmove also copes
    // with overlapping ranges.
    if (n != 0) {
        std::memmove(target, source, n * sizeof(char16_t));
    }
}

} // namespace

std::int32_t AssignUnitsToBuffer(OrnMutableStringRefBase2& reference, const char16_t* text, std::uint64_t n)
{
    if (text == nullptr) {
        n = 0;
    }
    const bool aliased = InsideData(reference, text);
    const std::uint64_t offset = aliased ? static_cast<std::uint64_t>(text - reference.WideData()) : 0;
    const std::int32_t code = reference.SetLength(n);
    if (OrnFailed(code)) {
        return code;
    }
    // The resize may have moved the storage, so the old pointer is rebuilt from the new data.
    if (aliased) {
        text = reference.WideData() + offset;
    }
    MoveUnits(reference.WideData(), text, n);
    return code;
}

std::int32_t AssignToWideBuffer(OrnMutableStringRefBase2& reference, const char16_t* text, std::uint64_t n)
{
    return AssignUnitsToBuffer(reference, text, n == kOrnAllOnes ? OrnMeasureText(text) : n);
}

std::int32_t AssignViewToBuffer(OrnMutableStringRefBase2& reference, const char16_t* text,
                                std::uint64_t length)
{
    return AssignUnitsToBuffer(reference, text, length);
}

std::int32_t AppendPathComponent(OrnMutableStringRefBase2& reference, const char16_t* text,
                                 std::uint64_t length)
{
    if (text == nullptr) {
        length = 0;
    }
    const bool aliased = InsideData(reference, text);
    const std::uint64_t offset = aliased ? static_cast<std::uint64_t>(text - reference.WideData()) : 0;
    const std::uint64_t current = reference.Length();
    bool separator = false;
    if (current != 0) {
        const char16_t last = reference.WideData()[current - 1];
        // An empty reference gets no separator, so the component does not become a rooted path.
        separator = last != u'/' && last != u'\\';
    }
    // One resize for separator and component: a failure leaves the text as it was.
    const std::uint64_t start = current + (separator ? 1 : 0);
    // For "C:\a" plus "b", current is 4, the separator goes to index 4, start is 5 and the new
    // length is 6.
    const std::int32_t code = reference.SetLength(start + length);
    if (OrnFailed(code)) {
        return code;
    }
    if (separator) {
        // Index current lies just past the old text, so this write does not touch a source inside
        // it.
        reference.WideData()[current] = u'\\';
    }
    const char16_t* source = aliased ? reference.WideData() + offset : text;
    MoveUnits(reference.WideData() + start, source, length);
    return code;
}
