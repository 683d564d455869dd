// Reader of the system's settings: values below the key
// "Software\Orn\Qev\Settings" of the machine hive. Built-in keys, passwords
// and addresses are read here, each with its built-in value as the default,
// so that a machine can replace them without a new build.
//
// Values are read afresh on every call (the hive is the one source of truth);
// a missing key or value, or a value of an unfitting type, yields nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Settings {
public:
    static constexpr std::string_view kKeyPath = "Software\\Orn\\Qev\\Settings";

    // REG_SZ / REG_EXPAND_SZ values, as UTF-8.
    static std::optional<std::string> GetString(std::string_view name);
    static std::string GetString(std::string_view name, std::string_view defaultValue);

    // REG_BINARY values; a string value gives its UTF-8 bytes (so that a PEM
    // text can be stored as a string).
    static std::optional<std::vector<std::uint8_t>> GetBytes(std::string_view name);
    static std::vector<std::uint8_t> GetBytes(std::string_view name, const std::vector<std::uint8_t>& defaultValue);

    // REG_DWORD / REG_QWORD values.
    static std::optional<std::uint64_t> GetNumber(std::string_view name);
    static std::uint64_t GetNumber(std::string_view name, std::uint64_t defaultValue);
};

} // namespace machine
