// Runs the framework object's XML reader over a stream, from its current
// position to its end, and hands the events to a CQXmlSaxHandler. External
// entities are never read; nesting deeper than 256 levels or entity
// expansion past the reader's amplification limit gives 0xE0010073;
// ill-formed XML 0xE0010045; a document larger than kMaxXmlDocumentSize
// 0xE0010073 before anything is parsed. A negative callback result stops the
// parse and is returned. Callable from any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "validator/CQXmlSaxHandler.h"

#include <cstdint>

constexpr std::uint64_t kMaxXmlDocumentSize = 16u << 20;

OrnCode ParseXmlStream(IOrnStream* stream, CQXmlSaxHandler* handler);
