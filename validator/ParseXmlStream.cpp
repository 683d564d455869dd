/*
 * Loads the rest of the stream into one buffer and has the framework's reader parse it, with a
 * forwarder turning the reader's events into handler callbacks. The document's size is checked
 * before the buffer is allocated, the element and attribute counts as the events arrive. Nothing
 * reaches the handler until the whole document is in memory.
 */
#include "validator/ParseXmlStream.h"

#include "base/components/OrnFrameworkObject.h"

#include <new>
#include <string>

namespace {

// Turns the reader's element-with-attributes event into StartElement and one
// Attribute per attribute.
class SaxForwarder final : public IOrnXmlHandler {
public:
    explicit SaxForwarder(CQXmlSaxHandler* handler) : m_handler(handler) {}

    FwCode OnStartElement(std::u16string_view name, const Attributes& attributes) override
    {
        // m_attributes never passes the limit, so the subtraction cannot wrap. With 131,070 of
        // 131,072 attributes used, an element with 3 is refused (3 > 2) before the handler sees
        // its start.
        if (++m_elements > kMaxXmlElements || attributes.size() > kMaxXmlAttributes - m_attributes) {
            return rc::LimitExceeded;
        }
        m_attributes += attributes.size();
        OrnCode result = m_handler->StartElement(name);
        for (const auto& [attribute, value] : attributes) {
            if (OrnFailed(result)) {
                break;
            }
            result = m_handler->Attribute(name, attribute, value);
        }
        return result;
    }
    FwCode OnEndElement(std::u16string_view name) override { return m_handler->EndElement(name); }
    FwCode OnText(std::u16string_view text) override { return m_handler->Text(text); }

private:
    CQXmlSaxHandler* m_handler;
    std::uint64_t m_elements = 0;
    std::uint64_t m_attributes = 0;
};

} // namespace

OrnCode ParseXmlStream(IOrnStream* stream, CQXmlSaxHandler* handler)
{
    if (stream == nullptr || handler == nullptr) {
        return rc::BadArgument;
    }
    IOrnFrameworkObject* framework = OrnFrameworkObject();
    if (framework == nullptr) {
        return rc::WrongState;
    }
    std::int64_t position = 0;
    std::uint64_t size = 0;
    OrnCode result = stream->Tell(&position);
    if (OrnSucceeded(result)) {
        result = stream->GetSize(&size);
    }
    if (OrnFailed(result)) {
        return result;
    }
    // A position equal to the size passes and gives length 0, which skips the read below.
    if (position < 0 || static_cast<std::uint64_t>(position) > size) {
        return rc::BadArgument;
    }
    const std::uint64_t length = size - static_cast<std::uint64_t>(position);
    if (length > kMaxXmlDocumentSize) {
        return rc::LimitExceeded;
    }
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    if (length != 0) {
        std::uint64_t read = 0;
        result = stream->ReadAt(position, bytes.data(), length, &read);
        if (OrnFailed(result)) {
            return result;
        }
        // A short read would leave zero bytes at the end of the buffer for the reader to parse.
        if (read != length) {
            return rc::EndOfData;
        }
    }
    IOrnXmlReader* reader = nullptr;
    result = framework->CreateXmlReader(&reader);
    if (OrnFailed(result)) {
        return result;
    }
    SaxForwarder forwarder(handler);
    // Caught here so that the reader is released on this path as well.
    try {
        result = reader->Parse(bytes.data(), bytes.size(), &forwarder);
    } catch (const std::bad_alloc&) {
        result = rc::OutOfMemory;
    }
    reader->Release();
    return result;
}
