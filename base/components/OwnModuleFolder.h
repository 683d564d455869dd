// Folders that component creation and the log binding start from: this
// module's folder, the host executable's folder, the installation folder
// and special folders of the machine.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>
#include <string>

// The folder of the module that holds this code.
[[nodiscard]] OrnCode OwnModuleFolder(std::u16string& folder);
// The folder of the process's main image (the host executable).
[[nodiscard]] OrnCode MainImageFolder(std::u16string& folder);
// Installation path of kind 0: the product's folder.
[[nodiscard]] OrnCode InstallationFolder(std::u16string& folder);
// <special folder>\Orn\<sub-path>\qev1 for folder kind 12 (common
// application data), 13 (the user's roaming application data) or 14 (the
// user's local application data); other kinds give 0xE0010054.
[[nodiscard]] OrnCode ProductDataFolder(std::uint32_t kind, const char16_t* subPath, std::u16string& folder);

// Tests fix the folders that these functions report (an empty text restores
// the machine's answer).
void SetOwnModuleFolderForTesting(const std::u16string& folder);
void SetInstallationFolderForTesting(const std::u16string& folder);
// For kinds 12 to 14 the test fixes the special folder itself.
void SetSpecialFolderForTesting(std::uint32_t kind, const std::u16string& folder);
