// One element of an XML document kept whole: name, attributes (by name),
// child elements and text chunks. Children and texts each keep their index
// in the element's content sequence (`position`), so merging them by
// position gives back the mixed content in document order; the root has
// position 0. Owns its subtree by value; plain data for one thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/Utf16Order.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CQADXmlText {
    std::u16string text;
    std::uint64_t position = 0;
};

struct CQADXmlElement {
    std::u16string name;
    std::map<std::u16string, std::u16string, docorder::Utf16Less> attributes;
    std::vector<CQADXmlElement> children;
    std::vector<CQADXmlText> texts;
    std::uint64_t position = 0;

    // Deep copy of another element; 0xE0010001 with this element unchanged
    // when memory runs out.
    [[nodiscard]] OrnCode Assign(const CQADXmlElement& other);
    static void Swap(CQADXmlElement& a, CQADXmlElement& b) noexcept;
    void ClearChildren() noexcept { children.clear(); }

    // The attribute's value, or null when the element has none of that name.
    const std::u16string* FindAttribute(const std::u16string& attributeName) const;
};
