/*
 * Copies, exchanges and searches element trees; Assign builds a full copy first and then uses Swap
 * to put it in place.
 */
#include "validator/CQADXmlElement.h"

#include <new>
#include <utility>

OrnCode CQADXmlElement::Assign(const CQADXmlElement& other)
{
    if (this == &other) {
        return rc::Ok;
    }
    try {
        // All allocation happens here, before this element is touched. It also lets `other` lie
        // inside this element's own subtree, as the old content goes only when `copy` is
        // destroyed.
        CQADXmlElement copy(other);
        Swap(*this, copy);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

void CQADXmlElement::Swap(CQADXmlElement& a, CQADXmlElement& b) noexcept
{
    std::swap(a.name, b.name);
    std::swap(a.attributes, b.attributes);
    std::swap(a.children, b.children);
    std::swap(a.texts, b.texts);
    std::swap(a.position, b.position);
}

const std::u16string* CQADXmlElement::FindAttribute(const std::u16string& attributeName) const
{
    auto it = attributes.find(attributeName);
    return it != attributes.end() ? &it->second : nullptr;
}
