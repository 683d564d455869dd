// Non-owning views of text, as the system library hands them around:
// {pointer, length in units}. A length of all ones means "up to the first zero
// unit"; a null pointer is the empty text.
#pragma once

#include <cstdint>
#include <string_view>

// The "all ones" length or position: up to the zero, or "not found".
constexpr std::uint64_t kOrnAllOnes = ~std::uint64_t{0};

// The static empty texts (a single zero unit). Every operation that yields the
// text of an empty string yields one of these, never null. They live in the
// platform library so that they have one address in the whole process.
extern const char16_t g_ornEmptyWideText[1];
extern const char g_ornEmptyNarrowText[1];

template <class Unit>
constexpr const Unit* OrnEmptyText() noexcept;
template <>
constexpr const char16_t* OrnEmptyText<char16_t>() noexcept
{
    return g_ornEmptyWideText;
}
template <>
constexpr const char* OrnEmptyText<char>() noexcept
{
    return g_ornEmptyNarrowText;
}

// Units before the first zero; 0 for a null text.
template <class Unit>
std::uint64_t OrnMeasureText(const Unit* text) noexcept
{
    if (text == nullptr) {
        return 0;
    }
    std::uint64_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

template <class Unit>
struct OrnStringRefBase {
    const Unit* data = nullptr;
    std::uint64_t length = 0;

    // A length of all ones is measured up to the zero; any other length is
    // used unchanged. A null pointer is the empty text whatever the length.
    static OrnStringRefBase FromPointer(const Unit* pointer, std::uint64_t n) noexcept
    {
        if (pointer == nullptr) {
            return {nullptr, 0};
        }
        return {pointer, n == kOrnAllOnes ? OrnMeasureText(pointer) : n};
    }
    // Measures up to the zero; a null text gives the static empty text.
    static OrnStringRefBase FromCString(const Unit* text) noexcept
    {
        if (text == nullptr) {
            return {OrnEmptyText<Unit>(), 0};
        }
        return {text, OrnMeasureText(text)};
    }

    // The text pointer, never null.
    const Unit* Data() const noexcept { return data != nullptr ? data : OrnEmptyText<Unit>(); }
    // The length, 0 for a null pointer.
    std::uint64_t Length() const noexcept { return data != nullptr ? length : 0; }
    bool IsEmpty() const noexcept { return Length() == 0; }
    // The text as a standard view, for comparing and logging.
    std::basic_string_view<Unit> View() const noexcept { return {Data(), static_cast<std::size_t>(Length())}; }
};

// A zero-terminated text as a standard view; a null text is the empty view.
template <class Unit>
std::basic_string_view<Unit> OrnView(const Unit* text) noexcept
{
    return OrnStringRefBase<Unit>::FromCString(text).View();
}

using OrnWideStringRef = OrnStringRefBase<char16_t>;
using OrnNarrowStringRef = OrnStringRefBase<char>;
