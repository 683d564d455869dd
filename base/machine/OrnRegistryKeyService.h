// The registry key service: IOrnRegistryKey over the system library's key
// handle. Belongs to one component; not locked.
#pragma once

#include "base/machine/IOrnRegistryKey.h"

#include <memory>

// Declared only, because m_handle is just a pointer to it. The destructor has to stay in the .cpp,
// where the type is complete, since destroying the unique_ptr needs it.
class OrnBasWinRegistryHandle;

// Before Open succeeds, calls that return a code give NotOpened and the yes/no queries give false;
// IsWow64ViewModeSupported alone works without it.
class OrnRegistryKeyService : public IOrnRegistryKey {
public:
    OrnRegistryKeyService() = default;
    ~OrnRegistryKeyService() override;
    OrnRegistryKeyService(const OrnRegistryKeyService&) = delete;
    OrnRegistryKeyService& operator=(const OrnRegistryKeyService&) = delete;

    [[nodiscard]] OrnCode Open(std::uint32_t root) override;
    bool IsWow64ViewModeSupported() override;
    [[nodiscard]] OrnCode SetViewMode(const std::uint32_t& mode) override;
    bool KeyExists(OrnWideStringRef path) override;
    bool ValueExists(OrnWideStringRef name) override;
    [[nodiscard]] OrnCode OpenKeyIfExists(OrnWideStringRef path) override;
    [[nodiscard]] OrnCode OpenOrCreateKey(OrnWideStringRef path) override;
    [[nodiscard]] OrnCode DeleteKey(OrnWideStringRef path, bool flag) override;
    [[nodiscard]] OrnCode DeleteValue(OrnWideStringRef name) override;
    [[nodiscard]] OrnCode CloseKey() override;
    [[nodiscard]] OrnCode GetDWordValue(std::uint32_t& out, OrnWideStringRef name) override;
    [[nodiscard]] OrnCode GetStringValue(OrnWideString& out, OrnWideStringRef name) override;
    [[nodiscard]] OrnCode SetStringValue(OrnWideStringRef value, OrnWideStringRef name) override;
    [[nodiscard]] OrnCode SetDWordValue(std::uint32_t value, OrnWideStringRef name, bool flag) override;
    [[nodiscard]] OrnCode CreateChangeWatcher(const OrnReceiverRef& receiver, bool subtree) override;
    bool IsOpened() override;

private:
    // 1 once Open has succeeded and never set back, not even by CloseKey. While it is 1, m_handle
    // is not null, which the forwarding calls rely on.
    std::uint8_t m_initialised = 0;
    std::unique_ptr<OrnBasWinRegistryHandle> m_handle;
};
