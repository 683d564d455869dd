// Set-up of the system library for a module that imports it. Initialisation
// is counted: every successful InternalInitializeOrnSysDll is balanced by one
// InternalDestroyOrnSysDll.
#pragma once

#include <cstdint>

[[nodiscard]] std::int32_t InternalInitializeOrnSysDll();
// Ignored when the library is not initialised.
void InternalDestroyOrnSysDll();
// How many initialisations are outstanding.
std::uint32_t OrnSysDllInitCount();
// While set to a negative code, InternalInitializeOrnSysDll fails with it
// and counts nothing; 0 ends that (tests only).
void SetOrnSysDllInitFailureForTesting(std::int32_t code);

// Whether the library's table of native functions is set up; it is set up by
// the first initialisation or by OrnNtdllForceInitialize, and stays so.
bool OrnNtdllIsTableInitialized();
[[nodiscard]] std::int32_t OrnNtdllForceInitialize();
