// The file utilities of "orncmla".
#pragma once

#include "platform/framework/cmla/IOrnObjectCreator.h"

class FileUtils final : public IOrnObjectCreator {
public:
    FwCode PathFinalForm(std::u16string* out, std::u16string_view path) override;
    FwCode CopyFile(std::u16string_view from, std::u16string_view to) override;
    FwCode MoveFile(std::u16string_view from, std::u16string_view to) override;
    FwCode DeleteFile(std::u16string_view path, const std::uint32_t* flags) override;
    FwCode FileExists(std::u16string_view path) override;
    FwCode DirectoryExists(std::u16string_view path) override;
    FwCode CreateDirectory(std::u16string_view path, std::uint32_t option, std::uint64_t reserved) override;
    FwCode RemoveDirectory(std::u16string_view path) override;
};
