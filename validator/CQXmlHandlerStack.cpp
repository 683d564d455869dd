#include "validator/CQXmlHandlerStack.h"

#include <new>

OrnCode CQXmlElementHandler::ChildEnded()
{
    return rc::Ok;
}

OrnCode CQXmlElementHandler::AcceptText(std::u16string_view)
{
    return rc::BadData;
}

OrnCode CQXmlHandlerStack::Push(CQXmlElementHandler* handler, bool owned)
{
    try {
        m_frames.push_back(CQXmlHandlerFrame{handler, owned, 0});
    } catch (const std::bad_alloc&) {
        if (owned) {
            delete handler;
        }
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQXmlHandlerStack::PushSkip()
{
    return Push(nullptr, false);
}

void CQXmlHandlerStack::PopAll()
{
    while (!m_frames.empty()) {
        CQXmlHandlerFrame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.owned) {
            delete frame.handler;
        }
    }
}

OrnCode CQXmlHandlerStack::StartElement(std::u16string_view name)
{
    // Nothing is open once the root has ended; the reader delivers no
    // second root, so this is only reached by a caller out of order.
    if (m_frames.empty()) {
        return rc::BadData;
    }
    OrnCode result = rc::Ok;
    if (m_frames.back().handler != nullptr) {
        result = m_frames.back().handler->StartElement(name);
    }
    // A handler that pushed itself is on top now: its own element counts in
    // its own frame.
    ++m_frames.back().depth;
    return result;
}

OrnCode CQXmlHandlerStack::Attribute(std::u16string_view elementName, std::u16string_view name,
                                     std::u16string_view value)
{
    if (m_frames.empty() || m_frames.back().handler == nullptr) {
        return rc::Ok;
    }
    return m_frames.back().handler->Attribute(elementName, name, value);
}

OrnCode CQXmlHandlerStack::Text(std::u16string_view text)
{
    if (m_frames.empty() || m_frames.back().handler == nullptr) {
        return rc::Ok;
    }
    return m_frames.back().handler->Text(text);
}

OrnCode CQXmlHandlerStack::EndElement(std::u16string_view name)
{
    if (m_frames.empty()) {
        return rc::BadData;
    }
    CQXmlHandlerFrame& top = m_frames.back();
    const OrnCode result = top.handler != nullptr ? top.handler->EndElement(name) : rc::Ok;
    // The handler's EndElement pushes nothing, so `top` is still the top.
    CQXmlHandlerFrame& frame = m_frames.back();
    if (frame.depth > 0 && --frame.depth == 0) {
        const CQXmlHandlerFrame gone = frame;
        m_frames.pop_back();
        if (gone.owned) {
            delete gone.handler;
        }
    }
    return result;
}
