// File utilities of the framework module "orncmla". Paths are in the
// machine's Windows form ("C:\..."); an absolute POSIX path is taken as it
// is. Relative paths are refused: nothing here depends on the current folder.
#pragma once

#include "platform/framework/cmla/IOrnFileFinder.h"
#include "platform/framework/FwCodes.h"

#include <cstdint>
#include <string>
#include <string_view>

class IOrnObjectCreator {
public:
    virtual ~IOrnObjectCreator() = default;

    // A search of `folder` for names matching `pattern` ("*" any run, "?" one
    // character, letters without case); *flags may hold kOrnFindFilesOnly. A
    // missing folder gives 0xE001004C.
    [[nodiscard]] virtual FwCode CreateObject(IOrnFileFinder** out, std::u16string_view folder,
                                              std::u16string_view pattern, const std::uint32_t* flags) = 0;
    // The path in its final form: "/" becomes "\", repeated separators and a
    // trailing one (except a root's) are dropped.
    [[nodiscard]] virtual FwCode PathFinalForm(std::u16string* out, std::u16string_view path) = 0;
    // Last write time of a file or folder, in 100 ns units since 1601.
    [[nodiscard]] virtual FwCode GetLastWriteTime(const char16_t* path, std::uint64_t* fileTime) = 0;
    // Copies a file; an existing target is replaced.
    [[nodiscard]] virtual FwCode CopyFile(std::u16string_view from, std::u16string_view to) = 0;
    // Renames a file or folder; an existing target file is replaced.
    [[nodiscard]] virtual FwCode MoveFile(std::u16string_view from, std::u16string_view to) = 0;
    // Deletes a file; *flags bit 0 set makes a missing file a success.
    [[nodiscard]] virtual FwCode DeleteFile(std::u16string_view path, const std::uint32_t* flags) = 0;
    // Success when a file (not a folder) exists.
    [[nodiscard]] virtual FwCode FileExists(std::u16string_view path) = 0;
    // Success when the folder exists.
    [[nodiscard]] virtual FwCode DirectoryExists(std::u16string_view path) = 0;
    // Creates a folder; option 1 creates its parents too. 0xE001004F when
    // the folder exists already.
    [[nodiscard]] virtual FwCode CreateDirectory(std::u16string_view path, std::uint32_t option,
                                                 std::uint64_t reserved) = 0;
    // Removes an empty folder; flags bit 0 set makes a missing folder a
    // success.
    [[nodiscard]] virtual FwCode RemoveDirectory(std::u16string_view path, std::uint32_t flags) = 0;
    // Size of a file in bytes; *attributes receives 0x10 for a folder (size
    // 0), 0x80 for a plain file, with 0x01 when nobody may write it.
    [[nodiscard]] virtual FwCode GetFileSize(std::u16string_view path, std::uint64_t* size,
                                             std::uint32_t* attributes) = 0;
};
