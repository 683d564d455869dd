// Turns JSON into detached data trees. An object that carries an "id" becomes
// a child keyed by that id; an object-valued member becomes a child keyed by
// the member name holding one element keyed by the same name; an array
// becomes children keyed by the ids or texts of its items; a string becomes a
// scalar. Numbers, booleans and null have no tree form: they are left out and
// the result is 0xE001F630, with everything else converted.
#pragma once

#include "base/containers/OrnVectors.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "document/CQDataNode.h"
#include "document/CQJsonValue.h"
#include "platform/framework/log/OrnLogger.h"

#include <string>
#include <string_view>
#include <vector>

class CQQueryParser {
public:
    // Rejections and failures are logged at error level through the logger
    // (not owned; none logs nothing).
    explicit CQQueryParser(OrnLogger* logger = nullptr);
    virtual ~CQQueryParser() = default;

    // Parses JSON text into one node per command (an object, or each object
    // of an array). 0, 0xE001F630 (some parts left out), or the reader's code
    // with the vector untouched.
    [[nodiscard]] virtual OrnCode ParseText(std::u16string_view text, std::vector<CQDataNode>& commands);
    // Converts one parsed value into the node's children, merging with the
    // children it has.
    [[nodiscard]] virtual OrnCode ParseValue(const CQJsonRef& value, CQDataNode& node);
    // Splits name(argument, "quoted argument", ...) into the name and the
    // arguments. 0xE0010002 without "(" or ")", or for an open quote or
    // escape at the ")".
    [[nodiscard]] virtual OrnCode ParseCall(const OrnWideString& text, WideStringVector& parts);

private:
    OrnLogger* m_logger;
};
