/*
 * Finds the folders of this module, the host executable, the installation and the product's data,
 * and writes them to the caller's string. Each query first looks, under one mutex, for a folder
 * set by a test and asks the machine only when there is none. The lock is released before the
 * machine is asked, so it guards just the test settings. Nothing is cached: without a test
 * setting, each call asks anew.
 */
#include "base/components/OwnModuleFolder.h"

#include "base/core/CaptureStackFrame.h"
#include "base/machine/OrnInstallPath.h"
#include "platform/machine/OrnModule.h"
#include "platform/sys/OrnMainImage.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
// Read by MainImageFolder too, so one setting fixes both folders.
std::u16string g_ownModule;
std::u16string g_installation;
std::map<std::uint32_t, std::u16string> g_special;

// A folder fixed by a test, if any.
bool Fixed(const std::u16string& fixed, std::u16string& folder)
{
    // Empty means not set and leaves folder untouched. The caller holds g_lock, as fixed refers to
    // shared text.
    if (fixed.empty()) {
        return false;
    }
    folder = fixed;
    return true;
}

// "C:\a\b.exe" gives "C:\a"; "/x/y" gives "/x".
OrnCode FolderOf(const std::u16string& path, std::u16string& folder)
{
    // The last separator of either kind is cut off too. A text without one, or with only a leading
    // one such as "/x", fails.
    const auto end = path.find_last_of(u"\\/");
    if (end == std::u16string::npos || end == 0) {
        return rc::BadArgument;
    }
    folder = path.substr(0, end);
    return rc::Ok;
}

} // namespace

OrnCode OwnModuleFolder(std::u16string& folder)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Fixed(g_ownModule, folder)) {
            return rc::Ok;
        }
    }
    // The frame's return address lies in this module: its base names it.
    OrnBasStackFrameX64 frame{};
    OrnCode code = CaptureStackFrame(&frame);
    const void* base = nullptr;
    if (OrnSucceeded(code)) {
        code = OrnBasGetStackFrameModuleBase(frame, base);
    }
    // After a failure base is still null, so the code is returned before the directory is asked
    // for.
    return OrnFailed(code) ? code : OrnModule::GetModuleDirectory(base, folder);
}

OrnCode MainImageFolder(std::u16string& folder)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Fixed(g_ownModule, folder)) {
            return rc::Ok;
        }
    }
    std::u16string image;
    const OrnCode code = OrnBasGetMainImagePath(image);
    return OrnFailed(code) ? code : FolderOf(image, folder);
}

OrnCode InstallationFolder(std::u16string& folder)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Fixed(g_installation, folder)) {
            return rc::Ok;
        }
    }
    OrnWideString path;
    const OrnCode code = GetInstallPath(0, path, OrnWideStringRef{}, OrnWideStringRef{});
    if (OrnSucceeded(code)) {
        // The caller's string is written only on success.
        folder.assign(path.Data(), path.Length());
    }
    return code;
}

OrnCode ProductDataFolder(std::uint32_t kind, const char16_t* subPath, std::u16string& folder)
{
    const std::u16string sub = subPath != nullptr ? subPath : u"";
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const auto it = g_special.find(kind);
        // An entry reset to empty text stays in the map, so it must count as not set.
        if (it != g_special.end() && !it->second.empty()) {
            // With the folder "D:\t", sub-path "logs" gives "D:\t\Orn\logs\qev1"; an empty or null
            // one gives "D:\t\Orn\qev1", with no doubled backslash.
            folder = it->second + u"\\Orn\\" + (sub.empty() ? u"" : sub + u"\\") + u"qev1";
            return rc::Ok;
        }
    }
    OrnWideString path;
    const OrnCode code =
        GetInstallPathFromSpecialFolder(kind, path, OrnWideStringRef{sub.data(), sub.size()}, true,
                                        OrnWideStringRef{}, OrnWideStringRef::FromCString(u"qev1"));
    if (OrnSucceeded(code)) {
        folder.assign(path.Data(), path.Length());
    }
    return code;
}

void SetOwnModuleFolderForTesting(const std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_ownModule = folder;
}

void SetInstallationFolderForTesting(const std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_installation = folder;
}

void SetSpecialFolderForTesting(std::uint32_t kind, const std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_special[kind] = folder;
}
