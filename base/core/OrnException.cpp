/*
 * Implements the ownership rules of the exception: it owns its inner exception and two singly
 * linked chains, which a move transfers and destruction frees in loops. Setting the message or
 * appending to a chain reports failure through a result code. A new link is filled completely
 * before it is hooked onto the end of its chain.
 */
#include "base/core/OrnException.h"

namespace {

template <class Link>
void DestroyChain(Link* link) noexcept
{
    while (link != nullptr) {
        Link* next = link->next;
        delete link;
        link = next;
    }
}

OrnCode AssignText(OrnWideString& target, const char16_t* text)
{
    const OrnWideStringRef view = OrnWideStringRef::FromCString(text);
    return target.AssignRange(view.data, view.data + view.length);
}

} // namespace

OrnException::OrnException(OrnException&& other) noexcept
    : std::exception(other), m_code(other.m_code), m_message(std::move(other.m_message)),
      m_number(other.m_number), m_inner(other.m_inner), m_namedValues(other.m_namedValues),
      m_texts(other.m_texts)
{
    // Without these resets both destructors would delete the same objects; the code and number
    // stay readable in the source.
    other.m_inner = nullptr;
    other.m_namedValues = nullptr;
    other.m_texts = nullptr;
}

OrnException::~OrnException()
{
    DestroyChain(m_namedValues);
    DestroyChain(m_texts);
    // Inner exceptions one at a time: each is emptied of its own inner one
    // before it is destroyed, so nothing recurses.
    OrnException* inner = m_inner;
    while (inner != nullptr) {
        OrnException* next = inner->m_inner;
        inner->m_inner = nullptr;
        delete inner;
        inner = next;
    }
}

OrnCode OrnException::SetMessage(const char16_t* text, std::uint64_t n)
{
    const OrnWideStringRef view = OrnWideStringRef::FromPointer(text, n);
    return m_message.AssignRange(view.Data(), view.Data() + view.Length());
}

void OrnException::SetInner(OrnException* inner) noexcept
{
    OrnException* old = m_inner;
    m_inner = inner;
    // Deleting runs the destructor, so the exceptions nested below the old one go with it.
    delete old;
}

OrnCode OrnException::AppendNamedValue(const char16_t* name, const char16_t* value)
{
    auto* link = new (std::nothrow) NamedValue;
    if (link == nullptr) {
        return rc::OutOfMemory;
    }
    OrnCode code = AssignText(link->name, name);
    if (OrnSucceeded(code)) {
        code = AssignText(link->value, value);
    }
    // The link is not in the chain yet, so deleting it leaves the earlier entries untouched.
    if (OrnFailed(code)) {
        delete link;
        return code;
    }
    // Pointing at the pointer to a link, not at the link, needs no special case for an empty
    // chain: tail then still addresses m_namedValues.
    NamedValue** tail = &m_namedValues;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = link;
    return rc::Ok;
}

OrnCode OrnException::AppendText(const char16_t* text)
{
    auto* link = new (std::nothrow) TextLink;
    if (link == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = AssignText(link->text, text);
    if (OrnFailed(code)) {
        delete link;
        return code;
    }
    TextLink** tail = &m_texts;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = link;
    return rc::Ok;
}
