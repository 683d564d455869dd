// The usage-reporting library "ornrepliba.dll" as its callers bind it: the
// five C functions, looked up by name after the library was loaded by
// absolute path. Every function answers a 32-bit result code (negative:
// failure). Texts are zero-terminated UTF-16.
//
// No library ships with the default install; the tests build a stub
// (platform/reporting/stub) that records its calls.
#pragma once

#include <cstdint>

extern "C" {
// Configuration path, the text "70", build number, 0, 0, 0, 0, 0, 0, true.
using OrnRLInitialization5Fn = std::int32_t (*)(const char16_t* configPath, const char16_t* product,
                                                const char16_t* buildNumber, std::uint32_t, std::uint32_t,
                                                std::uint64_t, std::uint16_t, std::uint64_t, std::uint64_t,
                                                std::uint8_t);
using OrnRLRegularReport5Fn = std::int32_t (*)(const char16_t* text);
using OrnRLEventReport5Fn = std::int32_t (*)(std::int32_t eventId, const char16_t* text);
using OrnRLDestroyFn = std::int32_t (*)();
// Writes at most room bytes and a terminating zero into buffer; *needed
// receives the length of the id. Fails when the id does not fit.
using OrnRLGetMachineId2Fn = std::int32_t (*)(char* buffer, std::uint32_t room, std::uint32_t* needed);
}

inline constexpr char kOrnRLInitialization5[] = "OrnRLInitialization5";
inline constexpr char kOrnRLRegularReport5[] = "OrnRLRegularReport5";
inline constexpr char kOrnRLEventReport5[] = "OrnRLEventReport5";
inline constexpr char kOrnRLDestroy[] = "OrnRLDestroy";
inline constexpr char kOrnRLGetMachineId2[] = "OrnRLGetMachineId2";
