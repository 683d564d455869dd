/*
 * Looks up one named value per call and converts it to the requested C++ type. Read opens the
 * machine hive, resolves the settings key and fetches the value, folding a failure at any step
 * into an empty optional. The typed getters then check the registry type and the storage form, and
 * the overloads with a default replace an empty result, so their callers cannot tell a missing
 * value from an unfitting one.
 */
#include "platform/machine/Settings.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/machine/RegistryHive.h"
#include "platform/sys/OrnUtfCodec.h"

namespace machine {
namespace {

std::optional<RegistryValue> Read(std::string_view name)
{
    std::shared_ptr<RegistryHive> hive;
    if (OrnFailed(RegistryHive::Open(Hive::LocalMachine, hive))) {
        return std::nullopt;
    }
    std::int64_t key = 0;
    if (OrnFailed(hive->FindKey(Settings::kKeyPath, key))) {
        return std::nullopt;
    }
    RegistryValue v;
    if (OrnFailed(hive->GetValue(key, name, v))) {
        return std::nullopt;
    }
    return v;
}

bool IsStringType(std::uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

} // namespace

std::optional<std::string> Settings::GetString(std::string_view name)
{
    auto v = Read(name);
    if (!v || !IsStringType(v->type)) {
        return std::nullopt;
    }
    if (v->storage == RegistryValue::Storage::Text) {
        return std::move(v->text);
    }
    if (v->storage == RegistryValue::Storage::Bytes) {
        // Written raw as UTF-16LE, perhaps with its terminator.
        std::u16string wide;
        // Units are low byte first, so 0x41 0x00 gives U+0041. The bound skips an odd last byte
        // and, being written as i + 1, does not wrap on an empty blob.
        for (std::size_t i = 0; i + 1 < v->bytes.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(v->bytes[i] | (v->bytes[i + 1] << 8));
            if (c == 0) {
                break;
            }
            wide.push_back(c);
        }
        return orn::utf::Utf16ToUtf8(wide);
    }
    return std::nullopt;
}

std::string Settings::GetString(std::string_view name, std::string_view defaultValue)
{
    auto v = GetString(name);
    // A stored empty string counts as present and does not fall back to the default.
    return v ? std::move(*v) : std::string(defaultValue);
}

std::optional<std::vector<std::uint8_t>> Settings::GetBytes(std::string_view name)
{
    auto v = Read(name);
    if (!v) {
        return std::nullopt;
    }
    if (v->type == REG_BINARY && v->storage == RegistryValue::Storage::Bytes) {
        return std::move(v->bytes);
    }
    if (IsStringType(v->type) && v->storage == RegistryValue::Storage::Text) {
        // Copies no terminating zero: "abc" gives three bytes.
        return std::vector<std::uint8_t>(v->text.begin(), v->text.end());
    }
    return std::nullopt;
}

std::vector<std::uint8_t> Settings::GetBytes(std::string_view name, const std::vector<std::uint8_t>& defaultValue)
{
    auto v = GetBytes(name);
    return v ? std::move(*v) : defaultValue;
}

std::optional<std::uint64_t> Settings::GetNumber(std::string_view name)
{
    auto v = Read(name);
    if (!v || (v->type != REG_DWORD && v->type != REG_QWORD) || v->storage != RegistryValue::Storage::Number) {
        return std::nullopt;
    }
    // The signed column is reinterpreted, so -1 reads as 2^64 - 1; a REG_DWORD is not cut to 32
    // bits.
    return static_cast<std::uint64_t>(v->number);
}

std::uint64_t Settings::GetNumber(std::string_view name, std::uint64_t defaultValue)
{
    auto v = GetNumber(name);
    return v ? *v : defaultValue;
}

} // namespace machine
