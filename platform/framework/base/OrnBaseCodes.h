// Result codes that the framework base module "ravoredurer" answers beyond
// the common ones of FwCodes.h. Callers treat NoSuchValue and NoSuchItem
// alike as absence.
#pragma once

#include "platform/framework/FwCodes.h"

namespace fwrc {
constexpr FwCode EndOfEnumeration = orncode::EndOfEnumeration;
constexpr FwCode NoSuchValue = orncode::NoSuchValue;
constexpr FwCode NoSuchItem = orncode::NoSuchItem;
constexpr FwCode NoInstallTask = orncode::NoInstallTask;
// A display asked for too soon after the last one: ask again later.
constexpr FwCode DisplayDeferred = orncode::DisplayDeferred;
// The display quota of the current window is used up.
constexpr FwCode DisplayRefused = orncode::DisplayRefused;
} // namespace fwrc
