/*
 * Copies text into the caller's string: null clears it whatever n is, and kOrnAllOnes means the
 * text runs to its terminating zero.
 */
#include "setup/SetupText.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/ResultCodes.h"

#include <new>
#include <stdexcept>

std::int32_t CQU16Output::Assign(const char16_t* text, std::uint64_t n)
{
    return OrnCallGuarded([&]() -> OrnCode {
        if (text == nullptr) {
            m_target.clear();
        } else if (n == kOrnAllOnes) {
            m_target.assign(text);
        } else {
            m_target.assign(text, n);
        }
        return rc::Ok;
    });
}
