/*
 * Formats printf-style text in two stages: one try in a stack buffer, then heap buffers of
 * doubling size for as long as the answer is rc::BufferTooSmall. OrnFormatV does the work and the
 * variadic functions wrap it. The text is completed in a local string before it is swapped into
 * the output or appended to it, so a failed formatting leaves the caller's text alone.
 */
#include "base/strings/OrnFormat.h"

#include "base/components/OrnFrameworkObject.h"

namespace {

constexpr std::uint64_t kStackUnits = 512;
constexpr std::uint64_t kFirstHeapUnits = 4096;
// A bound on the doubling: a format that never fits ends as out of memory.
constexpr std::uint64_t kMaxHeapUnits = std::uint64_t{1} << 28;

OrnCode FormatOnce(IOrnStringUtils& utils, char16_t* buffer, std::uint64_t capacity, const char16_t* format,
                   va_list arguments)
{
    // Each attempt consumes its own copy of the arguments.
    va_list copy;
    va_copy(copy, arguments);
    const OrnCode code = utils.FormatV(buffer, static_cast<std::size_t>(capacity), format, copy);
    va_end(copy);
    return code;
}

} // namespace

OrnCode OrnFormatV(OrnWideString& out, const char16_t* format, va_list arguments)
{
    if (format == nullptr) {
        return rc::BadArgument;
    }
    // The framework's string utilities format; before the module set them up
    // (or after it let them go) there is nothing to format with.
    IOrnStringUtils* utils = OrnStringUtils();
    if (utils == nullptr) {
        return rc::WrongState;
    }
    char16_t stackBuffer[kStackUnits];
    OrnCode code = FormatOnce(*utils, stackBuffer, kStackUnits, format, arguments);
    if (OrnSucceeded(code)) {
        OrnWideString text;
        code = text.AssignRange(stackBuffer, stackBuffer + OrnMeasureText(stackBuffer));
        if (OrnSucceeded(code)) {
            OrnWideString::SwapStorage(out, text);
        }
        return code;
    }
    // Other failures end here, since a larger buffer is all that the loop below changes.
    if (code != rc::BufferTooSmall) {
        return code;
    }
    for (std::uint64_t size = kFirstHeapUnits;; size *= 2) {
        if (size > kMaxHeapUnits) {
            return rc::OutOfMemory;
        }
        // Local to the loop body, so a block that proved too small is freed before the next one is
        // allocated.
        OrnWideString text;
        // Reserves size + 1 units and puts a zero at index size, one past the capacity given to
        // FormatOnce, so measuring the result stops inside the block.
        code = text.SetLength(size);
        if (OrnFailed(code)) {
            return code;
        }
        code = FormatOnce(*utils, text.StorageBegin(), size, format, arguments);
        if (code == rc::BufferTooSmall) {
            continue;
        }
        if (OrnFailed(code)) {
            return code;
        }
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
    // Formatting goes to a separate string, so an argument may point into the text of `out`, which
    // changes only in the append.
    OrnWideString text;
    const OrnCode code = OrnFormatV(text, format, arguments);
    va_end(arguments);
    if (OrnFailed(code)) {
        return code;
    }
    return out.AppendRange(text.Data(), text.Data() + text.Length());
}
