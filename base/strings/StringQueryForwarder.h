// Owns one system-library text enumerator (the subkey names of a registry key)
// and presents its current text as an OrnWideString. The enumerator is
// disposed when the forwarder is destroyed.
#pragma once

#include "base/strings/OrnWideString.h"
#include "platform/sys/IOrnTextEnumerator.h"

class StringQueryForwarder {
public:
    // Takes ownership of inner (may be null).
    explicit StringQueryForwarder(IOrnTextEnumerator* inner) : m_inner(inner) {}
    virtual ~StringQueryForwarder();
    StringQueryForwarder(const StringQueryForwarder&) = delete;
    StringQueryForwarder& operator=(const StringQueryForwarder&) = delete;

    // The inner object's current text: its failure is returned; a null text
    // empties the target; otherwise the text (length all ones: up to the zero)
    // is assigned.
    [[nodiscard]] virtual OrnCode GetString(OrnWideString& target);
    [[nodiscard]] virtual OrnCode Next();
    [[nodiscard]] virtual OrnCode Reset();

private:
    IOrnTextEnumerator* m_inner;
};
