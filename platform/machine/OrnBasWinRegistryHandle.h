// The system library's registry key handle over the machine's SQLite hives.
// A handle is made on a root (the local-machine or current-user hive) and
// holds at most one open key; key paths are relative to the root, value
// names refer to the open key. Texts are UTF-16.
#pragma once

#include "platform/machine/RegistryHive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using OrnBasWinRegistryRootType = std::uint32_t;
constexpr OrnBasWinRegistryRootType HKEY_CURRENT_USER = 0x80000001;
constexpr OrnBasWinRegistryRootType HKEY_LOCAL_MACHINE = 0x80000002;

// Registry views. The simulated machine has one view that both names reach.
enum OrnBasWinRegistryViewModeValues : std::uint32_t {
    OrnRegistryViewDefault = 0,
    OrnRegistryView32 = 1,
    OrnRegistryView64 = 2,
};

// Registry privileges a process can switch on: reading hives for a backup
// and writing them back.
using OrnBasWinRegistryPrivilege = std::uint32_t;
constexpr OrnBasWinRegistryPrivilege OrnRegistryPrivilegeBackup = 1;
constexpr OrnBasWinRegistryPrivilege OrnRegistryPrivilegeRestore = 2;

namespace machine {
class RegistryNotifyKey;
}

class OrnBasWinRegistryHandle {
public:
    explicit OrnBasWinRegistryHandle(OrnBasWinRegistryRootType root);
    ~OrnBasWinRegistryHandle();
    OrnBasWinRegistryHandle(const OrnBasWinRegistryHandle&) = delete;
    OrnBasWinRegistryHandle& operator=(const OrnBasWinRegistryHandle&) = delete;

    static bool IsWow64ViewModeSupported();
    // Switches a registry privilege on or off for the process. Only the
    // machine's owner holds these privileges: root, or the user that owns
    // the machine hive (before the hive exists, the machine root). Anyone
    // else is refused with ERROR_NOT_ALL_ASSIGNED, an unknown privilege with
    // ERROR_NO_SUCH_PRIVILEGE, both as result codes. Switching off always
    // succeeds.
    [[nodiscard]] static std::int32_t EnablePrivilege(OrnBasWinRegistryPrivilege privilege, bool enable);
    static bool IsPrivilegeEnabled(OrnBasWinRegistryPrivilege privilege);
    [[nodiscard]] std::int32_t SetViewMode(std::uint32_t flags);
    std::uint32_t ViewMode() const { return m_viewMode; }

    // Paths are relative to the root.
    bool KeyExists(std::u16string_view path);
    [[nodiscard]] std::int32_t OpenKeyIfExists(std::u16string_view path);
    [[nodiscard]] std::int32_t OpenOrCreateKey(std::u16string_view path);
    // With `recursive` a key with subkeys goes with everything below it;
    // without, such a key is refused (access denied).
    [[nodiscard]] std::int32_t DeleteKey(std::u16string_view path, bool recursive);
    [[nodiscard]] std::int32_t CloseKey();
    bool IsOpened() const { return m_key != 0; }

    // Values of the open key. A missing value reads and deletes as
    // 0xE001003D; a value of another type as ERROR_UNSUPPORTED_TYPE.
    bool ValueExists(std::u16string_view name);
    [[nodiscard]] std::int32_t DeleteValue(std::u16string_view name);
    [[nodiscard]] std::int32_t GetDWordValue(std::uint32_t& out, std::u16string_view name);
    [[nodiscard]] std::int32_t GetQWordValue(std::uint64_t& out, std::u16string_view name);
    // REG_SZ or REG_EXPAND_SZ (unexpanded).
    [[nodiscard]] std::int32_t GetStringValue(std::u16string& out, std::u16string_view name);
    // The raw bytes of a value of any type (strings as UTF-16LE with their
    // terminator, numbers little-endian), as the registry hands them out.
    [[nodiscard]] std::int32_t GetBinaryValue(std::vector<std::uint8_t>& out, std::u16string_view name);
    [[nodiscard]] std::int32_t GetValueType(std::uint32_t& type, std::u16string_view name);
    // `expand` stores REG_EXPAND_SZ instead of REG_SZ.
    [[nodiscard]] std::int32_t SetStringValue(std::u16string_view value, std::u16string_view name,
                                              bool expand);
    // `flag` is accepted for the callers' sake; it changes nothing here.
    [[nodiscard]] std::int32_t SetDWordValue(std::uint32_t value, std::u16string_view name, bool flag);
    [[nodiscard]] std::int32_t SetQWordValue(std::uint64_t value, std::u16string_view name);
    [[nodiscard]] std::int32_t SetBinaryValue(const void* data, std::size_t size, std::u16string_view name);
    [[nodiscard]] std::int32_t EnumValues(std::vector<std::u16string>& names);
    [[nodiscard]] std::int32_t EnumSubkeys(std::vector<std::u16string>& names);

    // A notify-only handle to the open key.
    [[nodiscard]] std::int32_t CreateHandleInternal(std::unique_ptr<machine::RegistryNotifyKey>& out);

private:
    [[nodiscard]] std::int32_t EnsureHive();
    [[nodiscard]] std::int32_t ReadValue(std::u16string_view name, machine::RegistryValue& out);
    [[nodiscard]] std::int32_t WriteValue(std::u16string_view name, const machine::RegistryValue& value);

    OrnBasWinRegistryRootType m_root;
    std::uint32_t m_viewMode = OrnRegistryViewDefault;
    std::shared_ptr<machine::RegistryHive> m_hive;
    std::int64_t m_key = 0;
    std::string m_keyPath;
};
