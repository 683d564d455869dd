// Routines over streams: chunked copies, reading a window into a view, and
// reading a counted run of bytes without trusting the count.
#pragma once

#include "base/streams/IOrnStream.h"

#include <cstdint>
#include <vector>

// Copies the source from its position to its end into the sink in
// 4096-byte chunks. The end of the source is success; other failures of
// either side are returned.
[[nodiscard]] OrnCode CopyStreamChunked(IOrnStream& sink, IOrnStream& source);

// The same copy into the stream a payload owns; afterwards the sink is
// sought back to its start so that it can be read at once.
[[nodiscard]] OrnCode PumpStreamToSink(IOrnStream& sink, IOrnStream& source);

// Releases what the holder held, then maps a view of `length` bytes at
// `offset` into it. A view with no usable bytes gives 0xE001018B; one with
// fewer than asked 0x6001018B.
[[nodiscard]] OrnCode ReadStreamBlock(IOrnStream& stream, std::int64_t offset, std::uint64_t length,
                                      IOrnStreamView*& holder, bool readOnly);

// The bytes from the stream's position to its end, when the stream can tell
// (false for the filter streams, which have neither size nor position).
bool OrnRemainingBytes(IOrnStream& stream, std::uint64_t* remaining);

// Reads exactly `count` bytes into `out` (replaced on success). A count
// larger than what the stream holds gives 0xE001018B before anything is
// reserved; when the stream cannot tell its size, the bytes are collected
// in bounded steps so that a corrupt count ends at the end of the data.
[[nodiscard]] OrnCode OrnReadCountedBytes(IOrnStream& stream, std::uint64_t count,
                                          std::vector<std::uint8_t>& out);
