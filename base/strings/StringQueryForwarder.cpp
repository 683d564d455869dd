/*
 * Passes calls on to the owned enumerator and copies its current text into the caller's string;
 * without an enumerator each call returns NotOpened.
 */
#include "base/strings/StringQueryForwarder.h"

StringQueryForwarder::~StringQueryForwarder()
{
    if (m_inner != nullptr) {
        m_inner->Dispose();
    }
}

OrnCode StringQueryForwarder::GetString(OrnWideString& target)
{
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    OrnWideStringRef text{};
    const OrnCode code = m_inner->Current(&text);
    if (OrnFailed(code)) {
        return code;
    }
    if (text.data == nullptr) {
        return target.AssignRange(nullptr, nullptr);
    }
    // The length may be all ones, which cannot be added to a pointer, so it is resolved to a real
    // count first.
    const OrnWideStringRef measured = OrnWideStringRef::FromPointer(text.data, text.length);
    return target.AssignRange(measured.data, measured.data + measured.length);
}

OrnCode StringQueryForwarder::Next()
{
    return m_inner == nullptr ? rc::NotOpened : m_inner->Next();
}

OrnCode StringQueryForwarder::Reset()
{
    return m_inner == nullptr ? rc::NotOpened : m_inner->Reset();
}
