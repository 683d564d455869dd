// An injectable registry key: one key handle behind a fixed interface that
// reports 0xE0010078 while it was not opened on a root.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/OrnReceiverRef.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>

class IOrnRegistryKey : public IOrnInterface {
public:
    // Creates the handle on a root (HKEY_LOCAL_MACHINE 0x80000002 or
    // HKEY_CURRENT_USER 0x80000001); no key is open yet. A second Open gives
    // 0xE0010055.
    [[nodiscard]] virtual OrnCode Open(std::uint32_t root) = 0;
    virtual bool IsWow64ViewModeSupported() = 0;
    [[nodiscard]] virtual OrnCode SetViewMode(const std::uint32_t& mode) = 0;
    virtual bool KeyExists(OrnWideStringRef path) = 0;
    virtual bool ValueExists(OrnWideStringRef name) = 0;
    [[nodiscard]] virtual OrnCode OpenKeyIfExists(OrnWideStringRef path) = 0;
    [[nodiscard]] virtual OrnCode OpenOrCreateKey(OrnWideStringRef path) = 0;
    [[nodiscard]] virtual OrnCode DeleteKey(OrnWideStringRef path, bool flag) = 0;
    [[nodiscard]] virtual OrnCode DeleteValue(OrnWideStringRef name) = 0;
    [[nodiscard]] virtual OrnCode CloseKey() = 0;
    [[nodiscard]] virtual OrnCode GetDWordValue(std::uint32_t& out, OrnWideStringRef name) = 0;
    [[nodiscard]] virtual OrnCode GetStringValue(OrnWideString& out, OrnWideStringRef name) = 0;
    [[nodiscard]] virtual OrnCode SetStringValue(OrnWideStringRef value, OrnWideStringRef name) = 0;
    [[nodiscard]] virtual OrnCode SetDWordValue(std::uint32_t value, OrnWideStringRef name, bool flag) = 0;
    // Hands a new OrnRegistryChangeWatcher of the open key to the receiver.
    [[nodiscard]] virtual OrnCode CreateChangeWatcher(const OrnReceiverRef& receiver, bool subtree) = 0;
    virtual bool IsOpened() = 0;
};
