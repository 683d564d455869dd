// The signature engine's own result codes. They carry warning severity but
// count as failures (the sign bit is set), so OrnFailed holds for each.
#pragma once

#include "base/core/ResultCodes.h"

namespace qsig {

constexpr OrnCode DigestFailed = OrnCodeFromHex(0xA0018FA3);       // computation failed, output too short
constexpr OrnCode NoAlgorithm = OrnCodeFromHex(0xA0018FA4);        // no digest or key algorithm for an id
constexpr OrnCode Mismatch = OrnCodeFromHex(0xA0018FA6);           // a digest or signature value differs
constexpr OrnCode BadStructure = OrnCodeFromHex(0xA0018FA7);       // DER or file structure not as required
constexpr OrnCode BadLength = OrnCodeFromHex(0xA0018FA8);          // length or tag number form refused
constexpr OrnCode BadKey = OrnCodeFromHex(0xA0018FA9);             // key or certificate part not usable
constexpr OrnCode BadSignatureAlgorithm = OrnCodeFromHex(0xA0018FAA);
constexpr OrnCode NoSignature = OrnCodeFromHex(0xA0018FB6);
constexpr OrnCode UnsupportedType = OrnCodeFromHex(0xA0018FB8);
constexpr OrnCode TableLimit = OrnCodeFromHex(0xA0018FD8);
constexpr OrnCode ScannerDone = OrnCodeFromHex(0xA0018FF0);

// Common codes as this engine uses them.
constexpr OrnCode NoMoreChildren = OrnCodeFromHex(0xE001004C);

} // namespace qsig
