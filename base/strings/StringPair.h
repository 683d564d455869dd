// Two texts that travel together: (id, version) records, (user SID, profile
// path) entries and other pairs.
#pragma once

#include "base/strings/OrnWideString.h"

struct StringPair {
    OrnWideString first;
    OrnWideString second;

    // Copies both texts. The first is copied into a temporary and swapped in
    // only when the copy succeeded, so a failed copy leaves it unchanged.
    // Returns the first failing code.
    [[nodiscard]] OrnCode Assign(const StringPair& source);
    // Exchanges both strings by storage; cannot fail.
    void Swap(StringPair& other) noexcept;
    // Fills a pair by swapping two strings in.
    static void SwapIn(StringPair& pair, OrnWideString& first, OrnWideString& second) noexcept;
    // Second, then first.
    void Destroy() noexcept;
};
