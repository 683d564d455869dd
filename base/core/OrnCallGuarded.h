// The one exception guard: where the standard library can throw (a failed
// allocation, a length beyond its limit), the code of this system must still
// return a result, so such calls run inside this guard.
#pragma once

#include "base/core/ResultCodes.h"

// Runs fn, which returns an OrnCode; any exception that escapes it becomes
// 0xE0010001 (out of memory), the only exception the standard library raises
// on the paths that use it.
template <class Fn>
[[nodiscard]] OrnCode OrnCallGuarded(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return rc::OutOfMemory;
    }
}
