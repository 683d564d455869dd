// XML reader of "orncmla" with SAX callbacks over expat. External entities
// are never read; entity expansion is bounded; text arrives as one event
// per run of text (character data and CDATA between two tags).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Deepest element nesting that is accepted.
constexpr std::size_t kOrnXmlMaxDepth = 256;

class IOrnXmlHandler {
public:
    using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;
    virtual ~IOrnXmlHandler() = default;
    // A negative result stops the parse and becomes its result.
    [[nodiscard]] virtual FwCode OnStartElement(std::u16string_view name, const Attributes& attributes) = 0;
    [[nodiscard]] virtual FwCode OnEndElement(std::u16string_view name) = 0;
    [[nodiscard]] virtual FwCode OnText(std::u16string_view text) = 0;
};

class IOrnXmlReader : public IFwRefCounted {
public:
    // Parses one whole document of UTF-8 (or declared UTF-16/Latin-1) bytes.
    // Ill-formed input gives 0xE0010045, too deep nesting or too much entity
    // expansion 0xE0010073.
    [[nodiscard]] virtual FwCode Parse(const char* data, std::size_t size, IOrnXmlHandler* handler) = 0;
};

[[nodiscard]] FwCode OrnCreateXmlReader(IOrnXmlReader** out);
