#include "platform/tamaro/OrnTrustLibraryLoader.h"

#include "platform/framework/FwCodes.h"
#include "platform/framework/cmla/FwHostPath.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace {

// Owned by root and not writable by group or others.
bool OwnedSafely(const std::string& path, bool directory)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return false;
    }
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        return fwrc::FileNotFound;
    }
    const std::string::size_type slash = host.find_last_of('/');
    const std::string folder = slash == 0 ? std::string("/") : host.substr(0, slash);
    if (!OwnedSafely(host, false) || !OwnedSafely(folder, true)) {
        return fwrc::ModuleNotTrusted;
    }
    void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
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
