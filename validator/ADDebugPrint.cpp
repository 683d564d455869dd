/*
 * Formats a wide debug text and hands it to the one installed listener; a single mutex covers the
 * listener, its context and the call itself.
 */
#include "validator/ADDebugPrint.h"

#include "base/strings/OrnFormat.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex g_lock;
ADDebugListener g_listener = nullptr;
void* g_context = nullptr;

} // namespace

void ADDebugPrint(const char16_t* format, ...)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_listener == nullptr || format == nullptr) {
        return;
    }
    OrnWideString text;
    va_list arguments;
    va_start(arguments, format);
    const OrnCode code = OrnFormatV(text, format, arguments);
    va_end(arguments);
    if (OrnSucceeded(code)) {
        // Called with the lock held, so once SetADDebugListener returns, the former context is no
        // longer in use.
        g_listener(g_context, std::u16string_view(text.Data(), text.Length()));
    }
}

void SetADDebugListener(ADDebugListener listener, void* context)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_listener = listener;
    g_context = context;
}
