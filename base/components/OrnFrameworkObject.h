// The process-wide component of the framework module "orncmla" and the two
// utility interfaces taken from it, which every subsystem uses without
// further checks once the module initialisation created them.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/cmla/IOrnFrameworkObject.h"

// Creates the framework object once (safe from several threads); later
// calls return 0. On failure nothing stays created.
[[nodiscard]] OrnCode InitFrameworkObject();
// Releases the framework object and the factory that created it.
void ReleaseFrameworkObject();

// The framework object, and its file and string utilities; null before
// InitFrameworkObject succeeded.
IOrnFrameworkObject* OrnFrameworkObject();
IOrnObjectCreator* OrnObjectCreator();
IOrnStringUtils* OrnStringUtils();
