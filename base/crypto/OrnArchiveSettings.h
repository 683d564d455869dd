// Settings of the signed archives: the public key that checks their
// signatures and the entry passwords of "add.zip" and "cfg.zip". Each is a
// value below Software\Orn\Qev\Settings in the machine hive; the built-in
// value is the default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "ArchivePublicKey" (binary): a 128-byte RSA-1024 modulus followed by the
// public exponent (big-endian bytes).
std::vector<std::uint8_t> ArchivePublicKeySetting();
// "AddZipEntryPassword" and "CfgZipEntryPassword" (text, GUID form).
std::u16string AddZipEntryPassword();
std::u16string CfgZipEntryPassword();
