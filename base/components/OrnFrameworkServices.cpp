/*
 * Forwards file and folder operations to the process-wide file utilities that InitFrameworkObject
 * publishes. The operations share one helper that fetches the utilities anew for each call, so the
 * class keeps no state and an instance may be made before the framework object exists. Results
 * come back untranslated.
 */
#include "base/components/OrnFrameworkServices.h"

#include "base/components/OrnFrameworkObject.h"

#include <string_view>

namespace {

// The file utilities exist from the module's start to its unload; before
// that (or after) every operation answers 0xE0010078 instead of crashing.
template <class Call>
OrnCode WithFiles(Call call)
{
    // Loaded once, so the null check and the call see the same pointer even if the global is
    // cleared in between.
    IOrnObjectCreator* files = OrnObjectCreator();
    return files != nullptr ? call(*files) : rc::NotOpened;
}

} // namespace

OrnCode OrnFrameworkServices::CreateDirectory(const char16_t* path, std::uint32_t option,
                                              std::uint64_t reserved)
{
    // Capturing by reference is fine here and below, because WithFiles runs the lambda before it
    // returns.
    return WithFiles(
        [&](IOrnObjectCreator& files) { return files.CreateDirectory(OrnView(path), option, reserved); });
}

OrnCode OrnFrameworkServices::RemoveDirectory(const char16_t* path, std::uint32_t flags)
{
    return WithFiles([&](IOrnObjectCreator& files) { return files.RemoveDirectory(OrnView(path), flags); });
}

OrnCode OrnFrameworkServices::DeleteFile(const char16_t* path, const std::uint32_t* flags)
{
    return WithFiles([&](IOrnObjectCreator& files) {
        // The copy keeps the caller's value out of the utilities' reach. A null `flags` is passed
        // on as null, not as a pointer to 0, so "no flags" and "flags of 0" stay distinct.
        std::uint32_t copy = flags != nullptr ? *flags : 0;
        return files.DeleteFile(OrnView(path), flags != nullptr ? &copy : nullptr);
    });
}

OrnCode OrnFrameworkServices::GetFileSize(const char16_t* path, std::uint64_t* size)
{
    return WithFiles([&](IOrnObjectCreator& files) {
        // The utilities also report attributes; they are received here and dropped.
        std::uint32_t attributes = 0;
        return files.GetFileSize(OrnView(path), size, &attributes);
    });
}

OrnCode OrnFrameworkServices::FindFiles(std::unique_ptr<IOrnFrameworkFile>& finder, const char16_t* folder,
                                        const char16_t* pattern, const std::uint32_t* flags)
{
    return WithFiles([&](IOrnObjectCreator& files) {
        // Makes the search object and its holder in one step; `finder` is assigned only on
        // success.
        return OrnFrameworkFile::Create(files, OrnView(folder), OrnView(pattern), flags, finder);
    });
}

OrnCode OrnFrameworkServices::FileExists(const char16_t* path)
{
    return WithFiles([&](IOrnObjectCreator& files) { return files.FileExists(OrnView(path)); });
}

OrnCode OrnFrameworkServices::DirectoryExists(const char16_t* path)
{
    return WithFiles([&](IOrnObjectCreator& files) { return files.DirectoryExists(OrnView(path)); });
}

OrnCode OrnFrameworkServices::CopyFile(const char16_t* from, const char16_t* to)
{
    return WithFiles([&](IOrnObjectCreator& files) { return files.CopyFile(OrnView(from), OrnView(to)); });
}

OrnCode OrnFrameworkServices::MoveFile(const char16_t* from, const char16_t* to)
{
    return WithFiles([&](IOrnObjectCreator& files) { return files.MoveFile(OrnView(from), OrnView(to)); });
}

OrnCode OrnFrameworkServices::GetLastWriteTime(const char16_t* path, std::uint64_t* fileTime)
{
    // The path is not passed through OrnView here, so the rule that an absent text becomes the
    // empty text does not apply to this call.
    return WithFiles([&](IOrnObjectCreator& files) { return files.GetLastWriteTime(path, fileTime); });
}
