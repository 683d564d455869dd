// File and folder operations of the framework for the data-file store:
// each turns its zero-terminated texts into views (an absent text is the
// empty text) and forwards to the framework's file utilities, returning
// their result.
#pragma once

#include "base/components/OrnFrameworkFile.h"
#include "base/core/ResultCodes.h"

#include <cstdint>
#include <memory>

class OrnFrameworkServices {
public:
    OrnFrameworkServices() = default;
    virtual ~OrnFrameworkServices() = default;
    OrnFrameworkServices(const OrnFrameworkServices&) = delete;
    OrnFrameworkServices& operator=(const OrnFrameworkServices&) = delete;

    // 0xE001004F when the folder exists already.
    [[nodiscard]] virtual OrnCode CreateDirectory(const char16_t* path, std::uint32_t option,
                                                  std::uint64_t reserved);
    // flags bit 0: a missing folder is a success.
    [[nodiscard]] virtual OrnCode RemoveDirectory(const char16_t* path, std::uint32_t flags);
    // flags bit 0: a missing file is a success; the utilities get a copy.
    [[nodiscard]] virtual OrnCode DeleteFile(const char16_t* path, const std::uint32_t* flags);
    [[nodiscard]] virtual OrnCode GetFileSize(const char16_t* path, std::uint64_t* size);
    // A search of `folder` for `pattern`; on success `finder` holds it and the
    // search it held before is gone.
    [[nodiscard]] virtual OrnCode FindFiles(std::unique_ptr<IOrnFrameworkFile>& finder,
                                            const char16_t* folder, const char16_t* pattern,
                                            const std::uint32_t* flags);
    // 0 when a file exists, a failure code otherwise.
    [[nodiscard]] virtual OrnCode FileExists(const char16_t* path);
    [[nodiscard]] virtual OrnCode DirectoryExists(const char16_t* path);
    [[nodiscard]] virtual OrnCode CopyFile(const char16_t* from, const char16_t* to);
    [[nodiscard]] virtual OrnCode MoveFile(const char16_t* from, const char16_t* to);
    // Arguments go on unchanged.
    [[nodiscard]] virtual OrnCode GetLastWriteTime(const char16_t* path, std::uint64_t* fileTime);
};
