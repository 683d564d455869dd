// The file utilities of "orncmla".
#pragma once

#include "platform/framework/cmla/IOrnObjectCreator.h"

// Has no data members, so calls share no state and one object can serve many callers. Results come
// back through the pointers, and the returned code tells whether they were filled in. Methods that
// reach the disk need a drive path or an absolute POSIX path; PathFinalForm only edits text and
// takes relative paths too.
class FileUtils final : public IOrnObjectCreator {
public:
    [[nodiscard]] FwCode CreateObject(IOrnFileFinder** out, std::u16string_view folder,
                                      std::u16string_view pattern, const std::uint32_t* flags) override;
    [[nodiscard]] FwCode PathFinalForm(std::u16string* out, std::u16string_view path) override;
    [[nodiscard]] FwCode GetLastWriteTime(const char16_t* path, std::uint64_t* fileTime) override;
    [[nodiscard]] FwCode CopyFile(std::u16string_view from, std::u16string_view to) override;
    [[nodiscard]] FwCode MoveFile(std::u16string_view from, std::u16string_view to) override;
    // flags may be null, which means no flags; with bit 0 set a missing file counts as deleted.
    [[nodiscard]] FwCode DeleteFile(std::u16string_view path, const std::uint32_t* flags) override;
    [[nodiscard]] FwCode FileExists(std::u16string_view path) override;
    [[nodiscard]] FwCode DirectoryExists(std::u16string_view path) override;
    [[nodiscard]] FwCode CreateDirectory(std::u16string_view path, std::uint32_t option,
                                         std::uint64_t reserved) override;
    // With bit 0 of flags set, a folder that is already gone counts as success.
    [[nodiscard]] FwCode RemoveDirectory(std::u16string_view path, std::uint32_t flags) override;
    [[nodiscard]] FwCode GetFileSize(std::u16string_view path, std::uint64_t* size,
                                     std::uint32_t* attributes) override;
};

// Whether `name` matches `pattern` ("*", "?", ASCII letters without case).
bool OrnFileNameMatches(std::u16string_view pattern, std::u16string_view name);
