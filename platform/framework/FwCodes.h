// Result codes that the framework stand-ins report. They are the values of
// the system's own codes (base/ResultCodes.h), repeated here because the
// platform layer cannot include base/.
#pragma once

#include <cstdint>

using FwCode = std::int32_t;

namespace fwrc {
constexpr FwCode Hex(std::uint32_t v)
{
    return static_cast<FwCode>(v);
}

constexpr FwCode Ok = 0;
constexpr FwCode OutOfMemory = Hex(0xE0010001);
constexpr FwCode BadArgument = Hex(0xE0010002);
constexpr FwCode BufferTooSmall = Hex(0xE0010044);
constexpr FwCode BadData = Hex(0xE0010045);
constexpr FwCode FileNotFound = Hex(0xE001004C);
constexpr FwCode AlreadyExists = Hex(0xE001004F);
constexpr FwCode NotSupported = Hex(0xE0010054);
constexpr FwCode CryptoFailed = Hex(0xE001006D);
constexpr FwCode SignatureInvalid = Hex(0xE001006E);
constexpr FwCode ModuleNotTrusted = Hex(0xE0010070);
constexpr FwCode IoFailed = Hex(0xE0010071);
constexpr FwCode WrongPassword = Hex(0xE0010072);
constexpr FwCode LimitExceeded = Hex(0xE0010073);
} // namespace fwrc
