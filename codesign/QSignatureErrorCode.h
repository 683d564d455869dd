// The signature engine's own result codes. They carry warning severity but
// count as failures (the sign bit is set), so OrnFailed holds for each.
#pragma once

#include "base/core/ResultCodes.h"

namespace qsig {

constexpr OrnCode DigestFailed = orncode::SigDigestFailed; // computation failed, output too short
constexpr OrnCode NoAlgorithm = orncode::SigNoAlgorithm;   // no digest or key algorithm for an id
constexpr OrnCode Mismatch = orncode::SigMismatch;         // a digest or signature value differs
constexpr OrnCode BadStructure = orncode::SigBadStructure; // DER or file structure not as required
constexpr OrnCode BadLength = orncode::SigBadLength;       // length or tag number form refused
constexpr OrnCode BadKey = orncode::SigBadKey;             // key or certificate part not usable
constexpr OrnCode BadSignatureAlgorithm = orncode::SigBadSignatureAlgorithm;
constexpr OrnCode NoSignature = orncode::SigNoSignature;
constexpr OrnCode UnsupportedType = orncode::SigUnsupportedType;
constexpr OrnCode TableLimit = orncode::SigTableLimit;
constexpr OrnCode ScannerDone = orncode::SigScannerDone;

// Common codes as this engine uses them.
constexpr OrnCode NoMoreChildren = orncode::NoMoreChildren;

} // namespace qsig
