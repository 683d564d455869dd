/*
 * Formats a variable argument list into an OrnWideString. OrnFormatV first tries a buffer on the
 * stack and moves to growing heap strings only when the formatter reports BufferTooSmall; other
 * failures are returned at once. The text is built in a local string and swapped into out at the
 * end, so a failure leaves out as it was. OrnFormat and OrnAppendFormat wrap it for callers with a
 * plain argument list.
 */
#include "base/OrnFormat.h"

#include "platform/framework/cmla/StringUtils.h"

namespace {

constexpr std::uint64_t kStackUnits = 512;
constexpr std::uint64_t kFirstHeapUnits = 4096;
// Doubling from 4096 (2^12) meets 2^28 exactly, so that size is still tried, as the 17th heap
// attempt. The next one, 2^29, ends the loop.
constexpr std::uint64_t kMaxHeapUnits = std::uint64_t{1} << 28;

// The formatting operation of the framework's string utilities.
IOrnStringUtils& Formatter()
{
    static StringUtils utils;
    return utils;
}

OrnCode FormatOnce(char16_t* buffer, std::uint64_t capacity, const char16_t* format, va_list arguments)
{
    // Each attempt consumes its own copy of the arguments.
    va_list copy;
    va_copy(copy, arguments);
    const OrnCode code = Formatter().FormatV(buffer, static_cast<std::size_t>(capacity), format, copy);
    va_end(copy);
    return code;
}

} // namespace

OrnCode OrnFormatV(OrnWideString& out, const char16_t* format, va_list arguments)
{
    if (format == nullptr) {
        return rc::BadArgument;
    }
    char16_t stackBuffer[kStackUnits];
    OrnCode code = FormatOnce(stackBuffer, kStackUnits, format, arguments);
    if (OrnSucceeded(code)) {
        OrnWideString text;
        // Copies only up to the terminator, not the whole 512 units.
        code = text.AssignRange(stackBuffer, stackBuffer + OrnMeasureText(stackBuffer));
        if (OrnSucceeded(code)) {
            OrnWideString::SwapStorage(out, text);
        }
        return code;
    }
    if (code != rc::BufferTooSmall) {
        return code;
    }
    for (std::uint64_t size = kFirstHeapUnits;; size *= 2) {
        if (size > kMaxHeapUnits) {
            return rc::OutOfMemory;
        }
        OrnWideString text;
        // The string is given its full length first so that the formatter can write straight into
        // its storage.
        code = text.SetLength(size);
        if (OrnFailed(code)) {
            return code;
        }
        code = FormatOnce(text.StorageBegin(), size, format, arguments);
        if (code == rc::BufferTooSmall) {
            continue;
        }
        if (OrnFailed(code)) {
            return code;
        }
        // Cuts the string back from the attempted size to the text really written.
        code = text.SetLength(OrnMeasureText(text.StorageBegin()));
        if (OrnSucceeded(code)) {
            OrnWideString::SwapStorage(out, text);
        }
        return code;
    }
}

OrnCode OrnFormat(OrnWideString& out, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const OrnCode code = OrnFormatV(out, format, arguments);
    va_end(arguments);
    return code;
}

OrnCode OrnAppendFormat(OrnWideString& out, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    OrnWideString text;
    // Formatting into a separate string leaves out unchanged until the end, so the arguments may
    // point into the text of out itself.
    const OrnCode code = OrnFormatV(text, format, arguments);
    va_end(arguments);
    if (OrnFailed(code)) {
        return code;
    }
    return out.AppendRange(text.Data(), text.Data() + text.Length());
}
