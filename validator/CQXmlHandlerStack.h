// The handler stack of one binding parse: the SAX handler given to the XML
// reader, forwarding each event to the handler on top. A frame counts the
// elements open inside it and goes when its count drops to 0; a skip frame
// (no handler) swallows an unknown element with its whole subtree. Only the
// root's frame owns its handler. One parse, one thread.
#pragma once

#include "validator/CQXmlElementHandler.h"

#include <cstdint>
#include <vector>

struct CQXmlHandlerFrame {
    CQXmlElementHandler* handler = nullptr; // none: a skip frame
    bool owned = false;
    std::uint64_t depth = 0;
};

class CQXmlHandlerStack final : public CQXmlSaxHandler {
public:
    CQXmlHandlerStack() = default;
    ~CQXmlHandlerStack() override { PopAll(); }
    CQXmlHandlerStack(const CQXmlHandlerStack&) = delete;
    CQXmlHandlerStack& operator=(const CQXmlHandlerStack&) = delete;

    // 0xE0010001 when the stack cannot grow (an owned handler is then
    // deleted).
    [[nodiscard]] OrnCode Push(CQXmlElementHandler* handler, bool owned = false);
    [[nodiscard]] OrnCode PushSkip();
    // Removes every frame, deleting owned handlers.
    void PopAll();
    std::size_t Size() const { return m_frames.size(); }

    [[nodiscard]] OrnCode StartElement(std::u16string_view name) override;
    [[nodiscard]] OrnCode Attribute(std::u16string_view elementName, std::u16string_view name,
                                    std::u16string_view value) override;
    [[nodiscard]] OrnCode EndElement(std::u16string_view name) override;
    [[nodiscard]] OrnCode Text(std::u16string_view text) override;

private:
    std::vector<CQXmlHandlerFrame> m_frames;
};
