#include "platform/sys/OrnBasSharedLibraryLoader.h"

#include "platform/framework/cmla/FwHostPath.h"

#include <dlfcn.h>

#include <string>

FwCode OrnBasSharedLibraryLoader::Load(std::u16string_view path)
{
    Unload();
    std::string hostPath;
    // FwHostPath only accepts drive paths and absolute POSIX paths, so dlopen
    // never searches: the path always contains a '/'.
    if (!FwHostPath(path, hostPath) || hostPath.empty() || hostPath[0] != '/') {
        return fwrc::BadArgument;
    }
    m_handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr ? fwrc::Ok : fwrc::FileNotFound;
}

void* OrnBasSharedLibraryLoader::GetExport(const char* name) const
{
    return m_handle != nullptr && name != nullptr ? dlsym(m_handle, name) : nullptr;
}

void OrnBasSharedLibraryLoader::Unload()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}
