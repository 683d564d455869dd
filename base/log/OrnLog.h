// Writing diagnostic records through a logger of the log library. A record
// carries no message text: the source file's fixed id, the line, the level
// and a typed argument list.
//
// Call sites use the ORN_LOG_* macros: they test the gate (logger present,
// threshold at most the level) before any argument is evaluated, and build
// the typed list with a variadic template, so a value of a type without a
// type code does not compile. Each source file that logs defines
//   static constexpr char16_t kOrnLogFileId[] = u"{...}";
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::int32_t kOrnLogLevelTrace = 100000;
constexpr std::int32_t kOrnLogLevelVerbose = 150000;
constexpr std::int32_t kOrnLogLevelInfo = 200000;
constexpr std::int32_t kOrnLogLevelWarning = 300000;
constexpr std::int32_t kOrnLogLevelError = 400000;

// Build-time values handed to every record.
constexpr std::uint32_t kOrnLogBuildNumber = 1;
constexpr std::uint32_t kOrnLogSourceRevision = 1;
inline constexpr char16_t kOrnLogSourceRevisionText[] = u"1";

// Values that need their own type code.
struct OrnLogResult {
    OrnCode code;
};
struct OrnLogU16 {
    std::uint16_t value;
};
struct OrnLogNumber64 {
    std::uint64_t value;
};

// Type code and value of each argument type.
inline OrnLogArg OrnLogArgOf(OrnLogResult v)
{
    OrnLogArg a{kOrnLogArgResult, {}, 0};
    a.i32 = v.code;
    return a;
}
inline OrnLogArg OrnLogArgOf(std::uint64_t v)
{
    OrnLogArg a{kOrnLogArgSize, {}, 0};
    a.u64 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(OrnLogU16 v)
{
    OrnLogArg a{kOrnLogArgUInt16, {}, 0};
    a.u32 = v.value;
    return a;
}
inline OrnLogArg OrnLogArgOf(std::int32_t v)
{
    OrnLogArg a{kOrnLogArgInt32, {}, 0};
    a.i32 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(std::uint32_t v)
{
    OrnLogArg a{kOrnLogArgUInt32, {}, 0};
    a.u32 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(std::int64_t v)
{
    OrnLogArg a{kOrnLogArgInt64, {}, 0};
    a.i64 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(bool v)
{
    OrnLogArg a{kOrnLogArgBool, {}, 0};
    a.i32 = v ? 1 : 0;
    return a;
}
inline OrnLogArg OrnLogArgOf(double v)
{
    OrnLogArg a{kOrnLogArgDouble, {}, 0};
    a.f64 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(char16_t v)
{
    OrnLogArg a{kOrnLogArgChar16, {}, 0};
    a.u32 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(const char16_t* v)
{
    OrnLogArg a{kOrnLogArgText16, {}, 0};
    a.text16 = v;
    return a;
}
inline OrnLogArg OrnLogArgOf(const char* v)
{
    OrnLogArg a{kOrnLogArgText8, {}, 0};
    a.text8 = v;
    return a;
}
// Counted text: an empty text passes a pointer to an empty text and 0.
inline OrnLogArg OrnLogArgOf(std::u16string_view v)
{
    OrnLogArg a{kOrnLogArgCounted16, {}, 0};
    a.text16 = v.data() != nullptr ? v.data() : u"";
    a.length = v.size();
    return a;
}
inline OrnLogArg OrnLogArgOf(const std::u16string& v)
{
    return OrnLogArgOf(std::u16string_view(v));
}
inline OrnLogArg OrnLogArgOf(OrnLogNumber64 v)
{
    OrnLogArg a{kOrnLogArgNumber64, {}, 0};
    a.u64 = v.value;
    return a;
}
// Anything else has no type code: refuse it at compile time rather than let
// it convert silently (an OrnCode must be wrapped in OrnLogResult, a plain
// int is already int32).
template <class T>
OrnLogArg OrnLogArgOf(const T&) = delete;

// Hands one record to the logger (Log, or LogEx when the logger wants the
// revision as text). 0xE0010045 without a logger. No threshold test here.
[[nodiscard]] OrnCode OrnLogWrite(std::int32_t level, std::int64_t extra, const char16_t* fileId,
                                  std::int32_t line, OrnLogger* logger, const OrnLogArg* args);

template <class... Args>
[[nodiscard]] OrnCode OrnLogAt(std::int32_t level, std::int64_t extra, const char16_t* fileId,
                               std::int32_t line, OrnLogger* logger, const Args&... args)
{
    const OrnLogArg list[] = {OrnLogArgOf(args)..., OrnLogArg{kOrnLogArgEnd, {}, 0}};
    return OrnLogWrite(level, extra, fileId, line, logger, list);
}

template <class... Args>
[[nodiscard]] OrnCode OrnLogTrace(const char16_t* fileId, std::int32_t line, OrnLogger* logger,
                                  const Args&... args)
{
    return OrnLogAt(kOrnLogLevelTrace, 0, fileId, line, logger, args...);
}
template <class... Args>
[[nodiscard]] OrnCode OrnLogVerbose(const char16_t* fileId, std::int32_t line, OrnLogger* logger,
                                    const Args&... args)
{
    return OrnLogAt(kOrnLogLevelVerbose, 0, fileId, line, logger, args...);
}
template <class... Args>
[[nodiscard]] OrnCode OrnLogInfo(const char16_t* fileId, std::int32_t line, OrnLogger* logger,
                                 const Args&... args)
{
    return OrnLogAt(kOrnLogLevelInfo, 0, fileId, line, logger, args...);
}
template <class... Args>
[[nodiscard]] OrnCode OrnLogWarning(const char16_t* fileId, std::int32_t line, OrnLogger* logger,
                                    const Args&... args)
{
    return OrnLogAt(kOrnLogLevelWarning, 0, fileId, line, logger, args...);
}
template <class... Args>
[[nodiscard]] OrnCode OrnLogError(const char16_t* fileId, std::int32_t line, OrnLogger* logger,
                                  const Args&... args)
{
    return OrnLogAt(kOrnLogLevelError, 0, fileId, line, logger, args...);
}
template <class... Args>
[[nodiscard]] OrnCode OrnLogErrorEx(const char16_t* fileId, std::int32_t line, std::int64_t extra,
                                    OrnLogger* logger, const Args&... args)
{
    return OrnLogAt(kOrnLogLevelError, extra, fileId, line, logger, args...);
}

// The gate of every call site.
inline bool OrnLogEnabled(const OrnLogger* logger, std::int32_t level)
{
    return logger != nullptr && logger->Threshold() <= level;
}

#define ORN_LOG_AT_(fn, level, logger, ...)                                                                  \
    do {                                                                                                     \
        OrnLogger* const ornLogger_ = (logger);                                                              \
        if (OrnLogEnabled(ornLogger_, level)) {                                                              \
            /* A log write that fails has nowhere to report itself. */                                       \
            (void)fn(kOrnLogFileId, __LINE__, ornLogger_ __VA_OPT__(, ) __VA_ARGS__);                        \
        }                                                                                                    \
    } while (0)

#define ORN_LOG_TRACE(logger, ...)                                                                           \
    ORN_LOG_AT_(OrnLogTrace, kOrnLogLevelTrace, logger __VA_OPT__(, ) __VA_ARGS__)
#define ORN_LOG_VERBOSE(logger, ...)                                                                         \
    ORN_LOG_AT_(OrnLogVerbose, kOrnLogLevelVerbose, logger __VA_OPT__(, ) __VA_ARGS__)
#define ORN_LOG_INFO(logger, ...) ORN_LOG_AT_(OrnLogInfo, kOrnLogLevelInfo, logger __VA_OPT__(, ) __VA_ARGS__)
#define ORN_LOG_WARNING(logger, ...)                                                                         \
    ORN_LOG_AT_(OrnLogWarning, kOrnLogLevelWarning, logger __VA_OPT__(, ) __VA_ARGS__)
#define ORN_LOG_ERROR(logger, ...)                                                                           \
    ORN_LOG_AT_(OrnLogError, kOrnLogLevelError, logger __VA_OPT__(, ) __VA_ARGS__)
