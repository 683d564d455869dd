// Runs the framework object's XML reader over a stream, from its current
// position to its end, and hands the events to a CQXmlSaxHandler. External
// entities are never read; nesting deeper than 256 levels or entity
// expansion past the reader's amplification limit gives 0xE0010073;
// ill-formed XML 0xE0010045; a document larger than kMaxXmlDocumentSize
// 0xE0010073 before anything is parsed, and more than kMaxXmlElements
// elements or kMaxXmlAttributes attributes 0xE0010073 as soon as the
// handler would get one too many (the handlers build a record of each, many
// times the size of "<e/>"). A negative callback result stops the parse and
// is returned. Callable from any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "validator/CQXmlSaxHandler.h"

#include <cstdint>

constexpr std::uint64_t kMaxXmlDocumentSize = 16u << 20;
constexpr std::uint64_t kMaxXmlElements = 1u << 16;
constexpr std::uint64_t kMaxXmlAttributes = 1u << 17;

[[nodiscard]] OrnCode ParseXmlStream(IOrnStream* stream, CQXmlSaxHandler* handler);
