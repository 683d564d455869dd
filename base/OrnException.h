// The one exception type. Raised only where an allocation fails and no result
// can be returned; caught at the exports and thread entry points, never
// allowed to cross an interface.
#pragma once

#include "base/ResultCodes.h"

#include <exception>
#include <new>

class OrnException : public std::exception {
public:
    explicit OrnException(OrnCode code) noexcept : m_code(code) {}

    OrnCode Code() const noexcept { return m_code; }
    const char* what() const noexcept override { return "OrnException"; }

private:
    OrnCode m_code;
};

// Throws OrnException when the code is a failure.
inline void ThrowIfFailed(OrnCode code)
{
    if (OrnFailed(code)) {
        throw OrnException(code);
    }
}

// Runs fn at an interface boundary (an export, a thread entry point): any
// exception that escapes it becomes 0xE0010001.
template <class Fn>
OrnCode OrnCallGuarded(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return rc::OutOfMemory;
    }
}
