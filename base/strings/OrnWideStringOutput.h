// The system library's output-string interface over one OrnWideString, built
// on the caller's stack for the duration of one query.
#pragma once

#include "base/strings/OrnWideString.h"
#include "platform/sys/IOrnString.h"

class OrnWideStringOutput final : public IOrnString {
public:
    explicit OrnWideStringOutput(OrnWideString& target) : m_target(&target) {}

    void DoNothing() override {}
    // The static empty text when the string has no used unit.
    const char16_t* GetData() override { return m_target->Data(); }
    std::uint64_t GetLength() override { return m_target->Length(); }
    // A null text empties the string; n all ones is measured up to the zero.
    std::int32_t Assign(const char16_t* text, std::uint64_t n) override;

private:
    OrnWideString* m_target;
};
