// Native file names (volume devices under "\Device\", "\??\" and
// "\SystemRoot" names, redirector paths) turned into the DOS forms that the
// rest of the system compares and shows: drive paths, UNC paths and
// \\.\Volume{...} names. Look-ups go to the machine's native namespace
// (machine::CurrentNativeNamespace). No lock: a context is used by one
// thread at a time.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>
#include <string>
#include <vector>

// Kept by the caller across calls. With useTable set the drive table is
// built on the first drive look-up and searched afterwards; clear (as every
// caller leaves it), each look-up walks the drive letters afresh.
struct OrnDriveLookupContext {
    struct Drive {
        char16_t letter = 0;
        OrnWideString device;
    };
    std::vector<Drive> table;
    std::uint8_t built = 0;
    std::uint8_t useTable = 0;
};

// Any native path (it must begin with a backslash: else 0xE0010002) to its
// DOS form. 0xE0010096 when links do not settle within 59 passes,
// 0xE001003E for a path that is no drive, network, volume or "\??\" path.
[[nodiscard]] OrnCode ConvertNativePath(OrnDriveLookupContext& context, OrnWideString& out,
                                        OrnWideStringRef path);
// A loader path ("\SystemRoot\...", "\??\...", "\Windows\...") in place.
[[nodiscard]] OrnCode ConvertLoaderPath(OrnWideString& path);
// One step of ConvertNativePath for paths under "\Device\": redirectors and
// drive devices. `converted` tells whether `out` was written.
[[nodiscard]] OrnCode ConvertDevicePath(OrnDriveLookupContext& context, OrnWideString& out,
                                        std::uint8_t* converted, OrnWideStringRef path);
[[nodiscard]] OrnCode ResolveSymbolicLink(OrnWideString& out, OrnWideStringRef name);
// The device behind a drive letter, with links followed to the end.
[[nodiscard]] OrnCode ResolveDriveDevice(OrnWideString& out, char16_t letter);
// The process's drive letters in lower case, c first when present.
[[nodiscard]] OrnCode GetProcessDriveLetters(std::vector<char16_t>& letters);
[[nodiscard]] OrnCode FindVolumeMountName(OrnWideString& out, std::uint8_t* found, OrnWideStringRef path);
// The image of a process (processes are named by id here); on this machine
// image paths are already in their final form.
[[nodiscard]] OrnCode GetProcessImageFileName(std::uint32_t processId, OrnWideString& out);
[[nodiscard]] OrnCode GetProcessImagePathName(std::uint32_t processId, OrnWideString& out);

// 0 when equal, ASCII letters folded to upper case; a length of all ones
// means up to the zero. Otherwise the sign tells the order.
int CompareTextNoCase(const char16_t* a, std::uint64_t aLength, const char16_t* b, std::uint64_t bLength);
// Index of the next backslash at or after start, or all ones.
std::uint64_t FindBackslash(OrnWideStringRef text, std::uint64_t start);
// The last exact occurrence of the needle, or null.
const char16_t* FindLastText(OrnWideStringRef text, OrnWideStringRef needle);
