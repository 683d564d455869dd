// Small text helpers of the setup components: an output string over a
// std::u16string and the system's text view of one.
#pragma once

#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnStringRef.h"

#include <string>

// Output string over the caller's std::u16string, for one query.
class CQU16Output final : public IOrnString {
public:
    explicit CQU16Output(std::u16string& target) : m_target(target) {}
    void DoNothing() override {}
    const char16_t* GetData() override { return m_target.c_str(); }
    std::uint64_t GetLength() override { return m_target.size(); }
    // 0xE0010001 when memory runs out (the text is then unchanged).
    std::int32_t Assign(const char16_t* text, std::uint64_t n) override;

private:
    std::u16string& m_target;
};

inline OrnStringRefBase<char16_t> TextRef(const std::u16string& text)
{
    return {text.data(), text.size()};
}
