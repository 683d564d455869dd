#include "setup/SetupText.h"

#include "base/core/ResultCodes.h"

#include <new>
#include <stdexcept>

std::int32_t CQU16Output::Assign(const char16_t* text, std::uint64_t n)
{
    try {
        if (text == nullptr) {
            m_target.clear();
        } else if (n == kOrnAllOnes) {
            m_target.assign(text);
        } else {
            m_target.assign(text, n);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    } catch (const std::length_error&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
