/*
 * Parse empties the target tree and passes this object to ParseXmlStream, whose callbacks then
 * fill the tree. Two stacks move together: StartElement pushes the open element and a fresh
 * counter, EndElement pops both. The counter stack holds one entry more, the document's own, at
 * the bottom.
 */
#include "validator/CQADXmlDomBuilder.h"

#include "validator/ParseXmlStream.h"

#include <new>

OrnCode CQADXmlDomBuilder::Parse(IOrnStream* stream, CQADXmlElement& root)
{
    m_elements.clear();
    m_counters.clear();
    root.attributes.clear();
    root.children.clear();
    root.name.clear();
    root.texts.clear();
    try {
        // The document's counter has to be there before the first StartElement, which numbers the
        // root from the entry below its own.
        m_counters.push_back(0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    m_root = &root;
    return ParseXmlStream(stream, this);
}

OrnCode CQADXmlDomBuilder::StartElement(std::u16string_view name)
{
    if (m_root == nullptr) {
        return rc::WrongState;
    }
    try {
        CQADXmlElement* element = nullptr;
        if (m_elements.empty()) {
            // A second root element never reaches us: the reader refuses it.
            element = m_root;
        } else {
            element = &m_elements.back()->children.emplace_back();
        }
        m_elements.push_back(element);
        m_counters.push_back(0);
        // Read after the push, which may move the vector's storage. In <a>x<b/>y</a>, the text x
        // gets 0, b gets 1 and y gets 2 from a's counter, while a itself gets 0 from the
        // document's.
        std::uint64_t& enclosing = m_counters[m_counters.size() - 2];
        element->position = enclosing++;
        element->name.assign(name);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQADXmlDomBuilder::Attribute(std::u16string_view elementName, std::u16string_view name,
                                     std::u16string_view value)
{
    if (m_elements.empty() || m_elements.back()->name != elementName) {
        return rc::BadData;
    }
    try {
        // try_emplace leaves an existing value alone, so a repeated name needs the assign below.
        auto [it, inserted] = m_elements.back()->attributes.try_emplace(std::u16string(name), value);
        if (!inserted) {
            it->second.assign(value);
            return rc::AlreadyPresent;
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQADXmlDomBuilder::Text(std::u16string_view text)
{
    if (m_elements.empty()) {
        return rc::Ok; // outside the root element: nothing to keep it in
    }
    try {
        CQADXmlText& chunk = m_elements.back()->texts.emplace_back();
        chunk.position = m_counters.back()++;
        chunk.text.assign(text);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQADXmlDomBuilder::EndElement(std::u16string_view name)
{
    if (m_elements.empty() || m_elements.back()->name != name) {
        return rc::BadData;
    }
    m_elements.pop_back();
    m_counters.pop_back();
    return rc::Ok;
}

OrnCode BuildXmlDom(IOrnStream* stream, CQADXmlElement& root)
{
    CQADXmlDomBuilder builder;
    return builder.Parse(stream, root);
}
