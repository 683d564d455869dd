// Result codes that the framework stand-ins report, by the names the
// framework uses; the numbers come from the one list.
#pragma once

#include "platform/codes/OrnCodeList.h"

#include <cstdint>

using FwCode = std::int32_t;

namespace fwrc {
[[nodiscard]] constexpr FwCode Hex(std::uint32_t v)
{
    return static_cast<FwCode>(v);
}

constexpr FwCode Ok = orncode::Ok;
constexpr FwCode OutOfMemory = orncode::OutOfMemory;
constexpr FwCode BadArgument = orncode::BadArgument;
constexpr FwCode BufferTooSmall = orncode::BufferTooSmall;
constexpr FwCode BadData = orncode::BadData;
constexpr FwCode FileNotFound = orncode::FileNotFound;
constexpr FwCode AlreadyExists = orncode::AlreadyExists;
constexpr FwCode NotSupported = orncode::NotSupported;
constexpr FwCode CryptoFailed = orncode::CryptoFailed;
constexpr FwCode SignatureInvalid = orncode::SignatureInvalid;
constexpr FwCode ModuleNotTrusted = orncode::ModuleNotTrusted;
constexpr FwCode IoFailed = orncode::IoFailed;
constexpr FwCode WrongPassword = orncode::WrongPassword;
constexpr FwCode LimitExceeded = orncode::LimitExceeded;
} // namespace fwrc
