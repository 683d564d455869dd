// Result codes of the data storage that the shared code list does not carry.
#pragma once

#include "base/core/ResultCodes.h"

namespace storagerc {

// The change set is not newer than the document (merge).
constexpr OrnCode AlreadyApplied = orncode::AlreadyApplied;
// The change set skips revisions or is newer than the document.
constexpr OrnCode RevisionGap = orncode::RevisionGap;
// The change distributor could not serve every party; the change stands.
constexpr OrnCode NotDeliveredToAll = orncode::NotDeliveredToAll;
// A value, an application or a member that was asked for is not there.
constexpr OrnCode ValueNotFound = orncode::ValueNotFound;
// The setup failed (written into the setup failure patch).
constexpr OrnCode SetupFailed = orncode::SetupFailed;
// A call that was aborted; a setup result of this code is written as 0.
constexpr OrnCode CallAborted = orncode::CallAborted;

} // namespace storagerc
