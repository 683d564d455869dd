// Result codes of the cloud link and the map from an HTTP status to them.
// Only status 200 succeeds. Pure functions; any thread.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

namespace cloudrc {
constexpr OrnCode BadRequest = OrnCodeFromHex(0xE001F626);
constexpr OrnCode Unauthorized = OrnCodeFromHex(0xE001F627);
constexpr OrnCode NotFound = OrnCodeFromHex(0xE001F628);
constexpr OrnCode RequestTimeOut = OrnCodeFromHex(0xE001F629);
constexpr OrnCode Conflict = OrnCodeFromHex(0xE001F62A);
constexpr OrnCode ServerError = OrnCodeFromHex(0xE001F62B);
constexpr OrnCode NotImplemented = OrnCodeFromHex(0xE001F62C);
constexpr OrnCode Unavailable = OrnCodeFromHex(0xE001F62D);
constexpr OrnCode UnexpectedStatus = OrnCodeFromHex(0xE001F62E);
constexpr OrnCode MethodNotAllowed = OrnCodeFromHex(0xE001F62F);
constexpr OrnCode Gone = OrnCodeFromHex(0xE001F634);
constexpr OrnCode UnsupportedMediaType = OrnCodeFromHex(0xE001F631);
constexpr OrnCode PreconditionFailed = OrnCodeFromHex(0xE001F642);
constexpr OrnCode NetworkFailure = OrnCodeFromHex(0xE00100A9);
} // namespace cloudrc

// The code of an HTTP status: 0 for 200, the table's code for the twelve
// known failures, 0xE001F62E for every other status.
OrnCode CQCloudResultFromStatus(std::uint16_t status);

// Whether a code says that the cloud answered and will not take the request
// as it stands (a 4xx status other than 408, or no token to send it with),
// so that sending it again cannot help. Every other failure (no network, a
// time-out, a server error, a stop) may pass later.
bool CQCloudRefused(OrnCode code);
