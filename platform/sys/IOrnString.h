// The system library's output-string interface: queries whose text length the
// caller cannot know write their result through it. Slots in order: a slot
// that does nothing, GetData, GetLength, Assign, the destructor.
#pragma once

#include <cstdint>

class IOrnString {
public:
    virtual void DoNothing() = 0;
    // The text, never null (an empty text when nothing is stored).
    virtual const char16_t* GetData() = 0;
    virtual std::uint64_t GetLength() = 0;
    // Replaces the text by n units (all ones: up to the zero); a null text
    // empties it.
    [[nodiscard]] virtual std::int32_t Assign(const char16_t* text, std::uint64_t n) = 0;
    virtual ~IOrnString() = default;
};
