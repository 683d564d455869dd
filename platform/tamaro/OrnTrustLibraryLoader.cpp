#include "platform/tamaro/OrnTrustLibraryLoader.h"

#include "platform/framework/cmla/FwHostPath.h"
#include "platform/framework/FwCodes.h"
#include "platform/sys/OrnScopedFd.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {


// Owned by root and not writable by group or others. A folder that others
// may write is safe only with the sticky bit (as /tmp): then nobody but root
// can rename or remove the root-owned entry below it that is checked next.
bool OwnedSafely(int fd, bool directory)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return false;
    }
    if (st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (directory && (st.st_mode & S_ISVTX) != 0);
}

// Opens the library by walking its folder's resolved path from "/" one
// name at a time without following links, then the file itself without
// following a link, and checks every folder on the way and the file through
// the descriptors opened: what was checked is what is loaded, however the
// names change meanwhile. On success `out` holds the library opened for
// reading.
std::int32_t OpenTrusted(const std::string& path, OrnScopedFd* out)
{
    const std::string::size_type last = path.find_last_of('/');
    const std::string fileName = path.substr(last + 1);
    if (fileName.empty()) {
        return fwrc::BadArgument;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(last == 0 ? "/" : path.substr(0, last).c_str(), nullptr), &std::free);
    if (!resolved) {
        return errno == ENOENT || errno == ENOTDIR ? fwrc::FileNotFound : fwrc::ModuleNotTrusted;
    }
    std::string names(resolved.get());
    names = names.substr(1) + "/" + fileName; // "a/b/file" below "/"
    OrnScopedFd at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.Get() < 0 || !OwnedSafely(at.Get(), true)) {
        return fwrc::ModuleNotTrusted;
    }
    std::string::size_type from = names.front() == '/' ? 1 : 0; // the folder was "/" itself
    for (std::string::size_type slash; (slash = names.find('/', from)) != std::string::npos; from = slash + 1) {
        const std::string name = names.substr(from, slash - from);
        const int next = openat(at.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        at.Reset(next);
        if (next < 0) {
            return error == ENOENT ? fwrc::FileNotFound : fwrc::ModuleNotTrusted;
        }
        if (!OwnedSafely(at.Get(), true)) {
            return fwrc::ModuleNotTrusted;
        }
    }
    // A link in the last place (ELOOP) is refused, not followed.
    const int file = openat(at.Get(), names.c_str() + from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    out->Reset(file);
    if (file < 0) {
        return error == ENOENT ? fwrc::FileNotFound : fwrc::ModuleNotTrusted;
    }
    return OwnedSafely(out->Get(), false) ? fwrc::Ok : fwrc::ModuleNotTrusted;
}

} // namespace

std::int32_t OrnTrustLibraryLoad(const char16_t* path, void** handle)
{
    if (handle == nullptr) {
        return fwrc::BadArgument;
    }
    *handle = nullptr;
    if (path == nullptr) {
        return fwrc::BadArgument;
    }
    std::string host;
    if (!FwHostPath(path, host) || host.empty() || host.front() != '/') {
        return fwrc::BadArgument;
    }
    OrnScopedFd file;
    const std::int32_t code = OpenTrusted(host, &file);
    if (OrnFailed(code)) {
        return code;
    }
    // The loader maps the very file that was checked; the mapping outlives
    // the descriptor.
    const std::string loadPath = "/proc/self/fd/" + std::to_string(file.Get());
    void* library = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fwrc::ModuleNotTrusted;
    }
    *handle = library;
    return fwrc::Ok;
}

std::int32_t OrnTrustLibraryGetProc(void* handle, const char* name, void** address)
{
    if (address == nullptr) {
        return fwrc::BadArgument;
    }
    *address = nullptr;
    if (handle == nullptr || name == nullptr) {
        return fwrc::BadArgument;
    }
    void* found = dlsym(handle, name);
    if (found == nullptr) {
        return fwrc::FileNotFound;
    }
    *address = found;
    return fwrc::Ok;
}

void OrnTrustLibraryUnload(void* handle)
{
    if (handle != nullptr) {
        dlclose(handle);
    }
}
