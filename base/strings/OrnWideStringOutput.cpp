/*
 * Turns a pointer and a length into the begin and end range that the target string copies.
 */
#include "base/strings/OrnWideStringOutput.h"

std::int32_t OrnWideStringOutput::Assign(const char16_t* text, std::uint64_t n)
{
    if (text == nullptr) {
        return m_target->AssignRange(text, text);
    }
    if (n == kOrnAllOnes) {
        n = OrnMeasureText(text);
    }
    return m_target->AssignRange(text, text + n);
}
