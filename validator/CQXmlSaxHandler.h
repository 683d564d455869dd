// Receiver of the events of the framework's XML reader, one document at a
// time, on the parsing thread: StartElement, then one Attribute per
// attribute of that element, then its content (Text, nested elements), then
// EndElement. Each callback answers a result code; a negative one stops the
// parse and becomes its result. The base answers 0 to everything.
#pragma once

#include "base/core/ResultCodes.h"

#include <string_view>

class CQXmlSaxHandler {
public:
    virtual ~CQXmlSaxHandler() = default;
    [[nodiscard]] virtual OrnCode StartElement(std::u16string_view name);
    [[nodiscard]] virtual OrnCode Attribute(std::u16string_view elementName, std::u16string_view name,
                                            std::u16string_view value);
    [[nodiscard]] virtual OrnCode EndElement(std::u16string_view name);
    // One run of character data (text, entities and CDATA between two tags).
    [[nodiscard]] virtual OrnCode Text(std::u16string_view text);
};
