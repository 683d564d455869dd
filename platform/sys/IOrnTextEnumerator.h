// A system-library enumerator of texts (the subkey names of a registry key
// among them), owned by its user and disposed through its first slot. Slots in
// order: Dispose, Current, Next, Reset.
#pragma once

#include "platform/sys/OrnStringRef.h"

#include <cstdint>

class IOrnTextEnumerator {
public:
    // Destroys the enumerator.
    virtual void Dispose() = 0;
    // The current text as a view into the enumerator (valid until the next
    // call); a failure at the end of the texts.
    [[nodiscard]] virtual std::int32_t Current(OrnWideStringRef* text) = 0;
    [[nodiscard]] virtual std::int32_t Next() = 0;
    [[nodiscard]] virtual std::int32_t Reset() = 0;

protected:
    ~IOrnTextEnumerator() = default;
};
