// Reads a whole XML document into a CQADXmlElement tree: every element with
// its name, attributes, child elements and text chunks in content order.
// It checks only that events nest properly (0xE0010045 otherwise) and keeps
// everything else as delivered; a repeated attribute keeps its last value
// (the callback answers 0x60010021). One builder serves one parse on the
// caller's thread; BuildXmlDom is the way to use it.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "validator/CQADXmlElement.h"
#include "validator/CQXmlSaxHandler.h"

#include <cstdint>
#include <vector>

class CQADXmlDomBuilder final : public CQXmlSaxHandler {
public:
    // Replaces whatever `root` held by the document's root element and
    // returns the reader's result; after a failure `root` holds what was
    // built up to that point.
    [[nodiscard]] OrnCode Parse(IOrnStream* stream, CQADXmlElement& root);

    [[nodiscard]] OrnCode StartElement(std::u16string_view name) override;
    [[nodiscard]] OrnCode Attribute(std::u16string_view elementName, std::u16string_view name,
                                    std::u16string_view value) override;
    [[nodiscard]] OrnCode EndElement(std::u16string_view name) override;
    [[nodiscard]] OrnCode Text(std::u16string_view text) override;

private:
    CQADXmlElement* m_root = nullptr;
    // Open elements, innermost last. Only the innermost element's children
    // grow, so the pointers to its ancestors stay valid.
    std::vector<CQADXmlElement*> m_elements;
    // The next content number of each open element, after the document's.
    std::vector<std::uint64_t> m_counters;
};

[[nodiscard]] OrnCode BuildXmlDom(IOrnStream* stream, CQADXmlElement& root);
