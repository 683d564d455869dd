// Where the maker's products are installed: numbered kinds of directories,
// read from machine-wide registry values or built below special folders.
// Stateless; any thread may call at any time. Nothing is created.
//
// Installation paths decide where code is loaded from, so they are read from
// the machine hive only (never from a user's hive).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>

using OrnInstallPathKind = std::int32_t;

// Kind 0..11 (see the table in the implementation); any other kind gives
// 0xE001003C. A non-empty sub-path is joined to the directory; the user
// (a security identifier or login name; empty: the calling account) matters
// for kinds 5 and 6 only. On failure `out` holds no usable path.
[[nodiscard]] OrnCode GetInstallPath(OrnInstallPathKind kind, OrnWideString& out, OrnWideStringRef subPath,
                                     OrnWideStringRef user);

// Folder kind 12 (the machine's common data folder), 13 (the user's roaming
// data folder) or 14 (the user's local data folder), else 0xE0010054. Builds
// folder\Orn\leaf[\subPath], or folder\Orn\subPath\leaf when
// `subPathBeforeLeaf` is set.
[[nodiscard]] OrnCode GetInstallPathFromSpecialFolder(std::uint32_t folderKind, OrnWideString& out,
                                                      OrnWideStringRef subPath, bool subPathBeforeLeaf,
                                                      OrnWideStringRef user, OrnWideStringRef leaf);

// One string value of a key of the machine hive; `firstView` selects view
// mode 1, else 2. A null key or value name counts as the empty text.
[[nodiscard]] OrnCode ReadHklmStringValue(const char16_t* keyPath, const char16_t* valueName,
                                          OrnWideString& out, bool firstView);
