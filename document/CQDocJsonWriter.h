// Writes a detached data tree as compact JSON text, the inverse of the
// data-command conversion: a node with an "id" child becomes an object, a
// node holding one leaf becomes a string, an element container becomes the
// single object it holds, any other node an array. Every scalar is written
// as a JSON string.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/sys/OrnBufferTraits.h"

#include <string>

class CQDocJsonWriter {
public:
    // Failures are logged at error level through the logger (not owned;
    // none logs nothing).
    explicit CQDocJsonWriter(OrnLogger* logger = nullptr);
    virtual ~CQDocJsonWriter() = default;
    // The text replaces the reference's content only on success.
    [[nodiscard]] virtual OrnCode Write(OrnMutableStringRefBase2& out, const CQDataNode& node);

private:
    OrnLogger* m_logger;
};

// The text replaces the content of `out` only on success. 0xE0010002 for a
// tree that has no JSON form, 0xE0010001 when memory runs out.
[[nodiscard]] OrnCode WriteDataNodeJson(std::u16string& out, const CQDataNode& node);
// The same through a writable string reference: its length is set through
// the descriptor and the units copied in, only on success.
[[nodiscard]] OrnCode WriteDataNodeJson(OrnMutableStringRefBase2& out, const CQDataNode& node);
