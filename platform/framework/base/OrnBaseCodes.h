// Result codes that the framework base module "ravoredurer" answers beyond
// the common ones of FwCodes.h. Callers treat NoSuchValue and NoSuchItem
// alike as absence.
#pragma once

#include "platform/framework/FwCodes.h"

namespace fwrc {
constexpr FwCode EndOfEnumeration = Hex(0xE001000E);
constexpr FwCode NoSuchValue = Hex(0xE001F910);
constexpr FwCode NoSuchItem = Hex(0xE001F911);
constexpr FwCode NoInstallTask = Hex(0xE001F914);
// A display asked for too soon after the last one: ask again later.
constexpr FwCode DisplayDeferred = Hex(0xE001F984);
// The display quota of the current window is used up.
constexpr FwCode DisplayRefused = Hex(0xE001F985);
} // namespace fwrc
