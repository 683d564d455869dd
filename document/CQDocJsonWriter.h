// Writes a detached data tree as compact JSON text, the inverse of the
// data-command conversion: a node with an "id" child becomes an object, a
// node holding one leaf becomes a string, an element container becomes the
// single object it holds, any other node an array. Every scalar is written
// as a JSON string.
#pragma once

#include <string>

#include "base/ResultCodes.h"
#include "document/CQDataNode.h"

class CQDocJsonWriter {
public:
    CQDocJsonWriter() = default;
    virtual ~CQDocJsonWriter() = default;
    virtual OrnCode Write(std::u16string& out, const CQDataNode& node);
};

// The text replaces the content of `out` only on success. 0xE0010002 for a
// tree that has no JSON form, 0xE0010001 when memory runs out.
OrnCode WriteDataNodeJson(std::u16string& out, const CQDataNode& node);
