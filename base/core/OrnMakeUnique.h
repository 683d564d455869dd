// Making owned parts without exceptions: the factories of the components
// build their parts through these, so that a part without memory, or one
// whose constructor failed, is never handed out.
#pragma once

#include "base/core/ResultCodes.h"

#include <memory>
#include <new>
#include <utility>

// A new T in `out`, or 0xE0010001 without memory.
template <class T, class... Args>
[[nodiscard]] OrnCode OrnMakeUnique(std::unique_ptr<T>& out, Args&&... args)
{
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? rc::Ok : rc::OutOfMemory;
}

// Deletes a part whose construction failed and hands its status on.
template <class T>
[[nodiscard]] OrnCode OrnKeepIfSucceeded(std::unique_ptr<T>& out, OrnCode status)
{
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

// A new T whose construction status (ConstructionStatus() or Status(), when
// it has one) is checked; `out` changes only on success.
template <class T, class... Args>
[[nodiscard]] OrnCode OrnMakeChecked(std::unique_ptr<T>& out, Args&&... args)
{
    std::unique_ptr<T> made(new (std::nothrow) T(std::forward<Args>(args)...));
    if (made == nullptr) {
        return rc::OutOfMemory;
    }
    OrnCode status = rc::Ok;
    if constexpr (requires(const T& t) { t.ConstructionStatus(); }) {
        status = made->ConstructionStatus();
    } else if constexpr (requires(const T& t) { t.Status(); }) {
        status = made->Status();
    }
    if (OrnFailed(status)) {
        return status;
    }
    out = std::move(made);
    return rc::Ok;
}
