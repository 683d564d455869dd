// How one element or attribute is matched by the XML binding framework, and
// the declared children of an element binding. Plain values, copied freely.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class IQXmlBinding;

struct XmlElementSpec {
    // The last entry is the name matched; empty: the binding's own name. For
    // a wrapped collection the last entry names the wrapper and the entries
    // before it name the items.
    std::vector<std::u16string> names;
    // The bound content stands directly in the parent element.
    bool unwrapped = false;
    // A failing Validate of this child is ignored by its parent.
    bool optional = false;
    // Unknown child elements are skipped with their subtree and unknown
    // attributes ignored; when clear they are answered 0xE0010045.
    bool lenient = true;
    // Attributes accepted on input without effect.
    std::vector<std::pair<std::u16string, std::u16string>> attributes;

    const std::u16string* LastName() const { return names.empty() ? nullptr : &names.back(); }
    bool IsExtraAttribute(std::u16string_view name) const
    {
        for (const auto& attribute : attributes) {
            if (attribute.first == name) {
                return true;
            }
        }
        return false;
    }
};

struct ChildDescriptor {
    // Offered the element's attributes.
    bool isAttribute = false;
    // Offered the element's child elements and, at its end, its text.
    bool isElement = false;
    XmlElementSpec spec;
    // The child's handler takes `lenient` from its parent's spec.
    bool inheritLenient = true;
    std::unique_ptr<IQXmlBinding> binding;
};
