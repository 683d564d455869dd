// The account's log-in state and secret kept across restarts: one
// REG_BINARY value "Account" below "SOFTWARE\Orn\Framework\Account" of the
// machine hive (the state as 4 bytes little-endian, then the secret as
// UTF-16LE), written in one step, so it is never half saved. The machine
// hive is the store for credentials on this machine: its file is created
// 0600, so only the service's user (and root) reads it; the secret is never
// put anywhere else and never logged.
//
// Plain functions over the registry; the account service calls them under
// its call lock. A record that is missing or malformed loads as logged out.
#pragma once

#include "platform/framework/FwCodes.h"

#include <cstdint>
#include <string>

class OrnBaseAccountRecord {
public:
    static constexpr const char16_t* kKeyPath = u"SOFTWARE\\Orn\\Framework\\Account";
    static constexpr const char16_t* kValueName = u"Account";

    // The saved state and secret; logged out (3, empty) when none is saved.
    static void Load(std::uint32_t& state, std::u16string& secret);
    // Saves a registered, logged-in or invited state with its secret; the
    // logged-out state clears the record.
    [[nodiscard]] static FwCode Save(std::uint32_t state, const std::u16string& secret);
    [[nodiscard]] static FwCode Clear();
};
