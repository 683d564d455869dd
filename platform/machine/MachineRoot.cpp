/*
 * Chooses the machine's root folder afresh on each call: the testing override first, then
 * QEV_MACHINE_ROOT, then a fixed default. A mutex guards the override, and setting an empty path
 * removes it.
 */
#include "platform/machine/MachineRoot.h"

#include <cstdlib>
#include <mutex>

namespace machine {
namespace {

std::mutex g_mutex;
std::string g_override;

std::string TrimSlashes(std::string p)
{
    // Keeps a lone "/" intact, while "/a//" becomes "/a".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

std::string MachineRoot()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_override.empty())
            return g_override;
    }
    const char* env = std::getenv("QEV_MACHINE_ROOT");
    if (env != nullptr && env[0] != '\0')
        return TrimSlashes(env);
    return "/var/lib/qev/machine";
}

void SetMachineRootForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = TrimSlashes(path);
}

} // namespace machine
