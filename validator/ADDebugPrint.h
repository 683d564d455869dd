// The debug print of the definitions reader and the validator: a
// printf-style wide format (our formatter: %s takes a char16_t text) whose
// text goes to the debug output, beside the log records that carry no text.
// The debug output is a listener installed by whoever watches it (a debugger
// stand-in, a test); with none installed the text is dropped, as a debug
// print is when no debugger listens. Application data may appear in these
// texts, so they never go to a log file. Callable from any thread; the
// listener is called on the printing thread and must not print itself.
#pragma once

#include <string_view>

using ADDebugListener = void (*)(void* context, std::u16string_view text);

// Formats and hands the text to the listener; no result (a text that cannot
// be formatted is dropped).
void ADDebugPrint(const char16_t* format, ...);

// Installs the listener (null removes it).
void SetADDebugListener(ADDebugListener listener, void* context);
