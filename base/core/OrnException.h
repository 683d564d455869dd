// The one exception type. Raised only where an allocation fails and no result
// can be returned; caught at the exports and thread entry points, never
// allowed to cross an interface.
#pragma once

#include "base/core/OrnCallGuarded.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>
#include <exception>
#include <new>

class OrnException : public std::exception {
public:
    // One link of the (name, value) chain.
    struct NamedValue {
        OrnWideString name;
        OrnWideString value;
        NamedValue* next = nullptr;
    };
    // One link of the text chain.
    struct TextLink {
        OrnWideString text;
        TextLink* next = nullptr;
    };

    // Only the code; the text empty, the number 0, no inner exception, no chains.
    explicit OrnException(OrnCode code) noexcept : m_code(code) {}
    OrnException(OrnException&& other) noexcept;
    OrnException& operator=(OrnException&&) = delete;
    OrnException(const OrnException&) = delete;
    OrnException& operator=(const OrnException&) = delete;
    // Destroys the inner exceptions and both chains link by link, without
    // recursion however long they are.
    ~OrnException() override;

    [[nodiscard]] OrnCode Code() const noexcept { return m_code; }
    const char* what() const noexcept override { return "OrnException"; }

    const OrnWideString& Message() const noexcept { return m_message; }
    [[nodiscard]] OrnCode SetMessage(const char16_t* text, std::uint64_t n);
    std::uint32_t Number() const noexcept { return m_number; }
    void SetNumber(std::uint32_t number) noexcept { m_number = number; }

    const OrnException* Inner() const noexcept { return m_inner; }
    // Takes ownership of inner (may be null); an inner exception held before
    // is destroyed.
    void SetInner(OrnException* inner) noexcept;

    const NamedValue* NamedValues() const noexcept { return m_namedValues; }
    const TextLink* Texts() const noexcept { return m_texts; }
    // Add a link at the end of a chain; 0xE0010001 when memory runs out, with
    // the chain unchanged.
    [[nodiscard]] OrnCode AppendNamedValue(const char16_t* name, const char16_t* value);
    [[nodiscard]] OrnCode AppendText(const char16_t* text);

private:
    OrnCode m_code;
    OrnWideString m_message;
    std::uint32_t m_number = 0;
    OrnException* m_inner = nullptr;
    NamedValue* m_namedValues = nullptr;
    TextLink* m_texts = nullptr;
};

// Throws OrnException when the code is a failure.
inline void ThrowIfFailed(OrnCode code)
{
    if (OrnFailed(code)) {
        throw OrnException(code);
    }
}
