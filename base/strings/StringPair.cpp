/*
 * Copies, exchanges and frees two strings as a unit, mostly by swapping storage.
 */
#include "base/strings/StringPair.h"

OrnCode StringPair::Assign(const StringPair& source)
{
    OrnWideString copy;
    const OrnCode firstCode = copy.Assign(source.first);
    // The second text is assigned directly and even when the first copy failed, so after an error
    // the pair may hold one old and one new text.
    const OrnCode secondCode = second.Assign(source.second);
    if (OrnSucceeded(firstCode)) {
        OrnWideString::SwapStorage(first, copy);
    }
    return OrnFailed(firstCode) ? firstCode : secondCode;
}

void StringPair::Swap(StringPair& other) noexcept
{
    OrnWideString::SwapStorage(first, other.first);
    OrnWideString::SwapStorage(second, other.second);
}

void StringPair::SwapIn(StringPair& pair, OrnWideString& first, OrnWideString& second) noexcept
{
    OrnWideString::SwapStorage(pair.first, first);
    OrnWideString::SwapStorage(pair.second, second);
}

void StringPair::Destroy() noexcept
{
    second.Destroy();
    first.Destroy();
}
