// Element handlers of the XML binding framework: a SAX handler that also
// learns from its children that they ended, may take the text collected by
// its parent, and checks at the end that every required part was seen.
// Handlers live for one parse on the parsing thread.
#pragma once

#include "validator/CQXmlSaxHandler.h"

class CQXmlElementHandler : public CQXmlSaxHandler {
public:
    // A child handler reports that its element has ended.
    [[nodiscard]] virtual OrnCode ChildEnded();
    // The parent, at the end of its element, offers the text collected in
    // it; 0xE0010045 when not taken.
    [[nodiscard]] virtual OrnCode AcceptText(std::u16string_view text);
    // 0 when every required part was seen.
    [[nodiscard]] virtual OrnCode Validate() = 0;
};
