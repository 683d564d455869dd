// How the containers treat their elements, keys and values: construct the
// empty state, exchange two elements (never fails), copy one onto another
// (may fail with a result code).
//
// A type takes part by offering, in this order of preference:
//   exchange: a static T::Swap(a, b), a member a.Swap(b), a static
//             T::SwapStorage(a, b) (the strings), else std::swap
//             (plain types and types whose moves cannot throw);
//   copy:     a static T::Assign(target, source) or a member
//             target.Assign(source), returning OrnCode (or void when it cannot
//             fail), else plain assignment, which must not throw.
// Plain (trivially copyable) elements are moved with memcpy/memmove.
#pragma once

#include "base/core/ResultCodes.h"

#include <concepts>
#include <type_traits>
#include <utility>

template <class T>
struct OrnElementTraits {
    static constexpr bool kPlain = std::is_trivially_copyable_v<T>;

    static void Swap(T& a, T& b) noexcept
    {
        if constexpr (requires { T::Swap(a, b); }) {
            T::Swap(a, b);
        } else if constexpr (requires { a.Swap(b); }) {
            a.Swap(b);
        } else if constexpr (requires { T::SwapStorage(a, b); }) {
            T::SwapStorage(a, b);
        } else {
            static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                          "element needs a Swap that cannot fail");
            using std::swap;
            swap(a, b);
        }
    }

    [[nodiscard]] static OrnCode Copy(T& target, const T& source) noexcept
    {
        if constexpr (requires { T::Assign(target, source); }) {
            if constexpr (std::is_void_v<decltype(T::Assign(target, source))>) {
                T::Assign(target, source);
                return rc::Ok;
            } else {
                return T::Assign(target, source);
            }
        } else if constexpr (requires { target.Assign(source); }) {
            if constexpr (std::is_void_v<decltype(target.Assign(source))>) {
                target.Assign(source);
                return rc::Ok;
            } else {
                return target.Assign(source);
            }
        } else {
            static_assert(std::is_nothrow_copy_assignable_v<T>,
                          "element needs an Assign that reports failure");
            target = source;
            return rc::Ok;
        }
    }
};
