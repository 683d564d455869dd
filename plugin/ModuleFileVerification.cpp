#include "plugin/ModuleFileVerification.h"

#include "base/components/CQVerifiedObjectFactory.h"
#include "codesign/verify/CQModuleFileVerifier.h"

namespace {

// Stateless and living until the module goes, so a creation still running
// when verification is removed finishes against a live object. No logger:
// initialisation runs before the framework's log manager can hand one out.
CQModuleFileVerifier g_signatureVerifier;

} // namespace

void InstallModuleFileVerification() noexcept
{
    InstallModuleFileVerifier(&g_signatureVerifier);
}

void RemoveModuleFileVerification() noexcept
{
    if (InstalledModuleFileVerifier() == &g_signatureVerifier) {
        InstallModuleFileVerifier(nullptr);
    }
}
