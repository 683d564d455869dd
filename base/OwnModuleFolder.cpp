/*
 * Keeps folder paths in process-wide variables and answers lookups from them. The getters and
 * setters all take the same lock, and a getter copies the text while holding it, so the caller's
 * string does not change with a later set. Answer applies the shared rule for the getters: an
 * empty path counts as not found and leaves the caller's string alone.
 */
#include "base/OwnModuleFolder.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::u16string g_ownModule;
std::u16string g_installation;
std::map<std::uint32_t, std::u16string> g_special;

// Call it with g_lock held, since fixed refers to one of the shared strings.
OrnCode Answer(const std::u16string& fixed, std::u16string& folder)
{
    if (fixed.empty()) {
        return rc::FileNotFound;
    }
    folder = fixed;
    return rc::Ok;
}

} // namespace

OrnCode OwnModuleFolder(std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Answer(g_ownModule, folder);
}

OrnCode MainImageFolder(std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Reads the same variable as OwnModuleFolder, so the two answers change together.
    return Answer(g_ownModule, folder);
}

OrnCode InstallationFolder(std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Answer(g_installation, folder);
}

OrnCode SpecialFolder(std::uint32_t kind, std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Uses find because the index operator would add an empty entry for an unknown kind.
    const auto it = g_special.find(kind);
    return it == g_special.end() ? rc::FileNotFound : Answer(it->second, folder);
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
