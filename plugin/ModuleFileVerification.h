// Code-signature checking of module files for every component loader of
// this module: base refuses every module file until a verifier is
// installed, and only this composition root links the signature code.
// The module's initialisation installs it, its finalisation and unload
// remove it. Called by the module's counted initialisation (under its
// lock) and unload hooks, and by tests; never fails.
#pragma once

void InstallModuleFileVerification() noexcept;
void RemoveModuleFileVerification() noexcept;
