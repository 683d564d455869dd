// Wide strings on streams (host payloads and data files): a u64
// little-endian count of UTF-16 code units, then the units, two bytes each,
// without terminator.
#pragma once

#include "base/streams/IOrnStream.h"
#include "base/strings/OrnWideString.h"

#include <string>
#include <string_view>

// Stops at the first failing write and returns its code.
[[nodiscard]] OrnCode WriteWideStringToStream(IOrnStream& stream, const OrnWideString& text);
[[nodiscard]] OrnCode WriteWideStringToStream(IOrnStream& stream, std::u16string_view text);

// `out` changes only on success. A count larger than the bytes the stream
// still holds gives 0xE001018B before anything is reserved.
[[nodiscard]] OrnCode ReadWideStringFromStream(IOrnStream& stream, OrnWideString& out);
[[nodiscard]] OrnCode ReadWideStringFromStream(IOrnStream& stream, std::u16string& out);
