// Result codes of the cloud link and the map from an HTTP status to them.
// Only status 200 succeeds. Pure functions; any thread.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

namespace cloudrc {
constexpr OrnCode BadRequest = orncode::HttpBadRequest;
constexpr OrnCode Unauthorized = orncode::HttpUnauthorized;
constexpr OrnCode NotFound = orncode::HttpNotFound;
constexpr OrnCode RequestTimeOut = orncode::HttpRequestTimeOut;
constexpr OrnCode Conflict = orncode::HttpConflict;
constexpr OrnCode ServerError = orncode::HttpServerError;
constexpr OrnCode NotImplemented = orncode::HttpNotImplemented;
constexpr OrnCode Unavailable = orncode::HttpUnavailable;
constexpr OrnCode UnexpectedStatus = orncode::HttpUnexpectedStatus;
constexpr OrnCode MethodNotAllowed = orncode::HttpMethodNotAllowed;
constexpr OrnCode Gone = orncode::HttpGone;
constexpr OrnCode UnsupportedMediaType = orncode::HttpUnsupportedMediaType;
constexpr OrnCode PreconditionFailed = orncode::HttpPreconditionFailed;
constexpr OrnCode NetworkFailure = orncode::NetworkFailure;
} // namespace cloudrc

// The code of an HTTP status: 0 for 200, the table's code for the twelve
// known failures, 0xE001F62E for every other status.
[[nodiscard]] OrnCode CQCloudResultFromStatus(std::uint16_t status);

// Whether a code says that the cloud answered and will not take the request
// as it stands (a 4xx status other than 408, or no token to send it with),
// so that sending it again cannot help. Every other failure (no network, a
// time-out, a server error, a stop) may pass later.
bool CQCloudRefused(OrnCode code);
