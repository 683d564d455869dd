// The system library's enumerator of text pairs.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/strings/StringPair.h"

class IOrnStringPairEnumerator : public IOrnInterface {
public:
    // 0xE001000E when there is no current entry.
    [[nodiscard]] virtual OrnCode Current(StringPair& out) = 0;
    [[nodiscard]] virtual OrnCode Next() = 0;
    [[nodiscard]] virtual OrnCode Reset() = 0;
};
