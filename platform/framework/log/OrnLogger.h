// Loggers of the log library "ornloga". The module reads the threshold and
// the flags itself (the gate at each call site) and hands records over with
// a typed argument list.
#pragma once

#include "platform/framework/FwCodes.h"

#include <atomic>
#include <cstdint>

// Item type codes of a typed argument list.
enum OrnLogArgType : std::int32_t {
    kOrnLogArgResult = 0,     // 32-bit result code
    kOrnLogArgSize = 1,       // unsigned 64-bit count or size
    kOrnLogArgUInt16 = 6,     // unsigned 16-bit number
    kOrnLogArgInt32 = 7,      // signed 32-bit number
    kOrnLogArgUInt32 = 8,     // unsigned 32-bit number
    kOrnLogArgInt64 = 9,      // signed 64-bit number
    kOrnLogArgBool = 11,      // 0 or 1
    kOrnLogArgDouble = 12,    // 64-bit floating point
    kOrnLogArgChar16 = 13,    // one UTF-16 character
    kOrnLogArgText16 = 14,    // zero-terminated UTF-16 text
    kOrnLogArgText8 = 15,     // zero-terminated 8-bit text
    kOrnLogArgCounted16 = 16, // UTF-16 text with its length in code units
    kOrnLogArgEnd = 17,       // end of the list
    kOrnLogArgNumber64 = 18,  // 64-bit number
};

// One item of a typed argument list. A list is an array of items that ends
// with the first item of type kOrnLogArgEnd.
struct OrnLogArg {
    std::int32_t type;
    union {
        std::int32_t i32;
        std::uint32_t u32;
        std::int64_t i64;
        std::uint64_t u64;
        double f64;
        const char16_t* text16;
        const char* text8;
    };
    std::uint64_t length; // code units of a kOrnLogArgCounted16 text
};

// Bit of the flags: the logger wants the source revision as text (LogEx).
constexpr std::uint32_t kOrnLoggerRevisionAsText = 0x10;

class OrnLogger {
public:
    // The lowest level that this logger writes, and its flags.
    std::int32_t Threshold() const { return m_threshold.load(std::memory_order_relaxed); }
    std::uint32_t Flags() const { return m_flags.load(std::memory_order_relaxed); }

    [[nodiscard]] virtual FwCode Log(std::int32_t level, std::int64_t extra, const char16_t* fileId,
                                     std::int32_t line, std::uint32_t build, std::uint32_t revision,
                                     std::int32_t c3, std::int32_t c1, const OrnLogArg* args) = 0;
    [[nodiscard]] virtual FwCode LogEx(std::int32_t level, std::int64_t extra, const char16_t* fileId,
                                       std::int32_t line, std::uint32_t build, const char16_t* revision,
                                       std::int32_t c3, std::int32_t c1, const OrnLogArg* args) = 0;

protected:
    OrnLogger(std::int32_t threshold, std::uint32_t flags) : m_threshold(threshold), m_flags(flags) {}
    virtual ~OrnLogger() = default;
    void SetThreshold(std::int32_t t) { m_threshold.store(t, std::memory_order_relaxed); }
    void SetFlags(std::uint32_t f) { m_flags.store(f, std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> m_threshold;
    std::atomic<std::uint32_t> m_flags;
};
