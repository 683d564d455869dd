// Random numbers of the system library from the kernel's random source
// (getrandom), for key material and ids. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// A uniformly drawn 32-bit number. Cannot fail: the draw waits for the
// kernel's pool and is retried when interrupted; should the kernel refuse
// outright, /dev/urandom is read, and failing that the process ends rather
// than hand out a predictable number.
std::uint32_t OrnGenerateRandomDWord();

// Fills `size` bytes; 0, or the errno-derived result code.
[[nodiscard]] std::int32_t OrnFillRandomBytes(void* data, std::size_t size);
