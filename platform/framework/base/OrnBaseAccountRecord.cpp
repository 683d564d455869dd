/*
 * Converts the account's state and secret into one block of bytes in the registry and back. Load
 * and Save apply the same two tests, a state that carries a secret and a secret of 1 to 4096
 * units, so Load accepts what Save writes. The functions share nothing but that stored value and
 * take no lock of their own.
 */
#include "platform/framework/base/OrnBaseAccountRecord.h"

#include "platform/framework/base/IOrnBaseAccountService.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/RegistryHive.h"

#include <vector>

namespace {

// As long as the service lets a secret be.
constexpr std::size_t kMaxSecretUnits = 4096;

bool HoldsSecret(std::uint32_t state)
{
    return state == ornbase::kLoginStateRegistered || state == ornbase::kLoginStateLoggedIn ||
           state == ornbase::kLoginStateInvited;
}

FwCode AsCode(std::int32_t rc)
{
    return OrnSucceeded(rc) ? fwrc::Ok : rc;
}

} // namespace

void OrnBaseAccountRecord::Load(std::uint32_t& state, std::u16string& secret)
{
    state = ornbase::kLoginStateLoggedOut;
    secret.clear();
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (OrnFailed(key.OpenKeyIfExists(kKeyPath)) || OrnFailed(key.GetValueType(type, kValueName)) ||
        type != machine::REG_BINARY || OrnFailed(key.GetBinaryValue(bytes, kValueName))) {
        return;
    }
    // Four state bytes and at least one 2-byte unit make 6 the smallest size; the largest is 4 + 2
    // * 4096 = 8196. An odd size cannot hold whole units.
    if (bytes.size() < 6 || bytes.size() % 2 != 0 || (bytes.size() - 4) / 2 > kMaxSecretUnits) {
        return;
    }
    // Bytes 01 02 00 00 give 0x201. The top byte is made unsigned before its shift, because as an
    // int it could reach the sign bit.
    const std::uint32_t saved = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (!HoldsSecret(saved)) {
        return;
    }
    std::u16string text((bytes.size() - 4) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(bytes[4 + 2 * i] | (bytes[5 + 2 * i] << 8));
    }
    state = saved;
    secret = std::move(text);
}

FwCode OrnBaseAccountRecord::Save(std::uint32_t state, const std::u16string& secret)
{
    // Load treats such a state as logged out, so removing the value has the same effect as storing
    // it.
    if (!HoldsSecret(state)) {
        return Clear();
    }
    if (secret.empty() || secret.size() > kMaxSecretUnits) {
        return fwrc::BadArgument;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4 + secret.size() * 2);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(state >> shift));
    }
    for (const char16_t unit : secret) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    if (FwCode rc = AsCode(key.OpenOrCreateKey(kKeyPath)); OrnFailed(rc)) {
        return rc;
    }
    return AsCode(key.SetBinaryValue(bytes.data(), bytes.size(), kValueName));
}

FwCode OrnBaseAccountRecord::Clear()
{
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    if (OrnFailed(key.OpenKeyIfExists(kKeyPath)) || !key.ValueExists(kValueName)) {
        return fwrc::Ok; // nothing saved
    }
    return AsCode(key.DeleteValue(kValueName));
}
