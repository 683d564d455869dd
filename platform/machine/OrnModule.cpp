/*
 * Finds the loaded module that holds an address by asking dladdr, and reports its path, folder or
 * load base. GetModuleDirectory builds on OrnBasGetStackFrameModulePath and cuts off the file
 * name.
 */
#include "platform/machine/OrnModule.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/ProcessTable.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace code = machine::code;

std::int32_t OrnBasGetStackFrameModulePath(const void* address, std::u16string& out)
{
    Dl_info info {};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    std::string path = info.dli_fname;
    // The main program may be reported by its invocation name.
    if (path.empty() || path[0] != '/') {
        char buf[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) {
            return code::FromErrno(errno);
        }
        // readlink adds no terminator, so the length it returned sets the end of the path.
        path.assign(buf, static_cast<std::size_t>(n));
    } else if (char* real = realpath(path.c_str(), nullptr); real != nullptr) {
        // realpath allocates the result, which is freed here; if it fails, the path stays as
        // dladdr gave it.
        path = real;
        std::free(real);
    }
    out = machine::ProcessTable::DisplayPath(path);
    return code::Ok;
}

std::int32_t OrnBasGetStackFrameModuleBase(const OrnBasStackFrameX64& frame, const void*& base)
{
    Dl_info info {};
    const auto* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(frame.returnAddress));
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    // Written on success alone; after an error the caller's base is unchanged.
    base = info.dli_fbase;
    return code::Ok;
}

std::int32_t OrnModule::GetModuleDirectory(const void* address, std::u16string& out)
{
    std::u16string path;
    const std::int32_t rc = OrnBasGetStackFrameModulePath(address, path);
    if (OrnFailed(rc)) {
        return rc;
    }
    const auto sep = path.find_last_of(u"\\/");
    // Separator 0 is the root, which keeps its slash: /a.so gives /, while /lib/a.so gives /lib.
    out = sep == std::u16string::npos ? std::u16string() : path.substr(0, sep == 0 ? 1 : sep);
    return code::Ok;
}
