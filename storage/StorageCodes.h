// Result codes of the data storage that the shared code list does not carry.
#pragma once

#include "base/core/ResultCodes.h"

namespace storagerc {

// The change set is not newer than the document (merge).
constexpr OrnCode AlreadyApplied = OrnCodeFromHex(0xE001F623);
// The change set skips revisions or is newer than the document.
constexpr OrnCode RevisionGap = OrnCodeFromHex(0xE001F624);
// The change distributor could not serve every party; the change stands.
constexpr OrnCode NotDeliveredToAll = OrnCodeFromHex(0x6001F647);
// A value, an application or a member that was asked for is not there.
constexpr OrnCode ValueNotFound = OrnCodeFromHex(0xE001003D);
// The setup failed (written into the setup failure patch).
constexpr OrnCode SetupFailed = OrnCodeFromHex(0xE001F632);
// A call that was aborted; a setup result of this code is written as 0.
constexpr OrnCode CallAborted = OrnCodeFromHex(0xA001F915);

} // namespace storagerc
