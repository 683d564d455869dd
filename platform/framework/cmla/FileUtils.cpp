#include "platform/framework/cmla/FileUtils.h"

#include "platform/framework/cmla/FwHostPath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

FwCode FromError(const std::error_code& ec)
{
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        return fwrc::FileNotFound;
    }
    if (ec == std::errc::file_exists) {
        return fwrc::AlreadyExists;
    }
    if (ec == std::errc::not_enough_memory) {
        return fwrc::OutOfMemory;
    }
    return fwrc::IoFailed;
}

} // namespace

FwCode FileUtils::PathFinalForm(std::u16string* out, std::u16string_view path)
{
    if (out == nullptr || path.empty()) {
        return fwrc::BadArgument;
    }
    std::u16string r;
    r.reserve(path.size());
    for (char16_t c : path) {
        const char16_t s = c == u'/' ? u'\\' : c;
        if (s == u'\\' && !r.empty() && r.back() == u'\\') {
            continue;
        }
        r.push_back(s);
    }
    const bool driveRoot = r.size() == 3 && r[1] == u':';
    if (r.size() > 1 && r.back() == u'\\' && !driveRoot) {
        r.pop_back();
    }
    *out = std::move(r);
    return fwrc::Ok;
}

FwCode FileUtils::CopyFile(std::u16string_view from, std::u16string_view to)
{
    std::string a, b;
    if (!FwHostPath(from, a) || !FwHostPath(to, b)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}

FwCode FileUtils::MoveFile(std::u16string_view from, std::u16string_view to)
{
    std::string a, b;
    if (!FwHostPath(from, a) || !FwHostPath(to, b)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}

FwCode FileUtils::DeleteFile(std::u16string_view path, const std::uint32_t* flags)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) {
        return fwrc::BadArgument;
    }
    const bool removed = fs::remove(p, ec);
    if (ec) {
        return FromError(ec);
    }
    if (!removed && !(flags != nullptr && (*flags & 1) != 0)) {
        return fwrc::FileNotFound;
    }
    return fwrc::Ok;
}

FwCode FileUtils::FileExists(std::u16string_view path)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? fwrc::Ok : fwrc::FileNotFound;
}

FwCode FileUtils::DirectoryExists(std::u16string_view path)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    return fs::is_directory(p, ec) ? fwrc::Ok : fwrc::FileNotFound;
}

FwCode FileUtils::CreateDirectory(std::u16string_view path, std::uint32_t option, std::uint64_t)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        return fwrc::AlreadyExists;
    }
    const bool made = (option & 1) != 0 ? fs::create_directories(p, ec) : fs::create_directory(p, ec);
    if (ec) {
        return FromError(ec);
    }
    return made ? fwrc::Ok : fwrc::AlreadyExists;
}

FwCode FileUtils::RemoveDirectory(std::u16string_view path)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec))) {
        return fwrc::FileNotFound;
    }
    fs::remove(p, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}
