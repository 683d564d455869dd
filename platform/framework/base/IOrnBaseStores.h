// The value stores of the framework base module "ravoredurer": the module's
// own value store and the named stores that its store manager opens. Values
// are UTF-16 texts or 32-bit numbers kept under UTF-16 names; they persist
// in the machine's framework data. Every operation may be called on any
// thread; results are codes (0xE001F910 for a value that is not stored,
// 0xE001000E at the end of a name enumeration).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/sys/IOrnString.h"

#include <cstdint>
#include <string_view>

// Told that something changed; called on the module's delivery thread.
// Its owner keeps it alive until the subscription that carries it is
// released.
class IOrnBaseChangeSink {
public:
    [[nodiscard]] virtual FwCode OnChanged() = 0;

protected:
    ~IOrnBaseChangeSink() = default;
};

// Walks the names of one store as they were when Reset ran.
class IOrnBaseNameEnumerator : public IFwRefCounted {
public:
    // Positions before the first name (takes a fresh snapshot).
    [[nodiscard]] virtual FwCode Reset() = 0;
    // The next name into *name; 0xE001000E once all names were handed out.
    [[nodiscard]] virtual FwCode Next(IOrnString* name) = 0;
};

class IOrnBaseValueStore : public IFwRefCounted {
public:
    // Text value; 0xE001F910 when absent, 0xE0010045 when the value is a
    // number.
    [[nodiscard]] virtual FwCode GetValue(std::u16string_view name, IOrnString* value) = 0;
    [[nodiscard]] virtual FwCode SetValue(std::u16string_view name, std::u16string_view value) = 0;
    // 0xE001F910 when there was no such value.
    [[nodiscard]] virtual FwCode DeleteValue(std::u16string_view name) = 0;
    [[nodiscard]] virtual FwCode CreateNameEnumerator(IOrnBaseNameEnumerator** enumerator) = 0;
    // The sink is told after every change of this store by anyone in this
    // process; the last release of *subscription ends that.
    [[nodiscard]] virtual FwCode Subscribe(IOrnBaseChangeSink* sink, IFwRefCounted** subscription) = 0;
    // 32-bit number; 0xE001F910 when absent, 0xE0010045 when the value is a
    // text.
    [[nodiscard]] virtual FwCode GetDword(std::u16string_view name, std::uint32_t* value) = 0;
    [[nodiscard]] virtual FwCode SetDword(std::u16string_view name, std::uint32_t value) = 0;
};

// Opens named stores. Mode 1 opens a store that exists (0xE001F911 when it
// does not), mode 2 opens it and creates it when absent.
class IOrnBaseStoreManager : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode OpenStore(std::u16string_view name, std::uint32_t mode,
                                           IOrnBaseValueStore** store) = 0;
};

namespace ornbase {
constexpr std::uint32_t kOpenExisting = 1;
constexpr std::uint32_t kOpenAlways = 2;
// Limits on what a store accepts (0xE0010073 beyond them).
constexpr std::size_t kMaxNameUnits = 1024;
constexpr std::size_t kMaxValueUnits = 64 * 1024;
} // namespace ornbase
