/*
 * Answers questions about processes by reading the per-process directories below /proc afresh on
 * each call, so a process can end between two steps of one method. Name builds on ImagePath and
 * turns to another kernel file when the image link is of no use. Modules folds the memory map into
 * one span per file and uses the image link to pick the main one. Both kinds of path go through
 * DisplayPath, which is why they can be compared as strings.
 */
#include "platform/machine/ProcessTable.h"

#include "platform/nt/PathConversion.h"
#include "platform/sys/OrnUtfCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {
namespace {

std::string ProcDir(std::uint32_t pid) { return "/proc/" + std::to_string(pid); }

// Takes whole decimal numbers without a leading zero: "1234" passes, while "self" fails on its
// first character and "12ab" because strtoul stops at the 'a'.
bool ParsePid(const char* name, std::uint32_t& pid)
{
    if (name[0] < '1' || name[0] > '9') {
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(name, &end, 10);
    // A number too long for strtoul comes back as ULONG_MAX, which this range test also turns away
    // on 64-bit Linux.
    if (*end != '\0' || v > 0xFFFFFFFFul) {
        return false;
    }
    pid = static_cast<std::uint32_t>(v);
    return true;
}

// Both codes mean that the process's directory went away, so they become the status for an unknown
// process; others keep their own meaning.
NTSTATUS MissingOr(int err)
{
    return err == ENOENT || err == ESRCH ? nt::STATUS_INVALID_PARAMETER : NtStatusFromErrno(err);
}

} // namespace

std::u16string ProcessTable::DisplayPath(const std::string& posixPath)
{
    std::u16string windows;
    if (PosixPathToWindows(posixPath, windows) == nt::STATUS_SUCCESS) {
        return windows;
    }
    return orn::utf::Utf8ToUtf16(posixPath);
}

NTSTATUS ProcessTable::ListProcesses(std::vector<ProcessEntry>& out)
{
    DIR* d = opendir("/proc");
    if (d == nullptr) {
        return NtStatusFromErrno(errno);
    }
    std::vector<ProcessEntry> list;
    while (dirent* e = readdir(d)) {
        ProcessEntry entry;
        if (!ParsePid(e->d_name, entry.processId)) {
            continue;
        }
        std::ifstream status(ProcDir(entry.processId) + "/status");
        if (!status) {
            continue; // ended meanwhile
        }
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Threads:", 0) == 0) {
                // The 8 skips "Threads:" and strtoul skips the blanks after it. Without such a
                // line the count stays 0.
                entry.threadCount = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
                break;
            }
        }
        list.push_back(entry);
    }
    closedir(d);
    out = std::move(list);
    return nt::STATUS_SUCCESS;
}

bool ProcessTable::Exists(std::uint32_t processId)
{
    struct stat st {};
    return processId != 0 && stat(ProcDir(processId).c_str(), &st) == 0;
}

NTSTATUS ProcessTable::ImagePath(std::uint32_t processId, std::u16string& out)
{
    if (!Exists(processId)) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::string buf(4096, '\0');
    const ssize_t n = readlink((ProcDir(processId) + "/exe").c_str(), buf.data(), buf.size() - 1);
    // Exists has just succeeded, so ENOENT is read as "no image" and not as "no process"; Name
    // relies on that difference to go on to its fallback.
    if (n < 0) {
        // Kernel threads have no image; others' processes may be closed to us.
        return errno == ENOENT ? nt::STATUS_OBJECT_NAME_NOT_FOUND : MissingOr(errno);
    }
    buf.resize(static_cast<std::size_t>(n));
    // Linux adds this suffix to the link once the running file is unlinked or replaced: "/opt/svc
    // (deleted)" becomes "/opt/svc".
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        buf.resize(buf.size() - kDeleted.size());
    }
    out = DisplayPath(buf);
    return nt::STATUS_SUCCESS;
}

NTSTATUS ProcessTable::Name(std::uint32_t processId, std::u16string& out)
{
    std::u16string image;
    const NTSTATUS status = ImagePath(processId, image);
    if (status == nt::STATUS_SUCCESS) {
        // Both separators count, since DisplayPath may return a Windows or a POSIX form.
        const auto sep = image.find_last_of(u"\\/");
        out = sep == std::u16string::npos ? image : image.substr(sep + 1);
        return status;
    }
    if (status == nt::STATUS_INVALID_PARAMETER) {
        return status;
    }
    std::ifstream comm(ProcDir(processId) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    out = orn::utf::Utf8ToUtf16(name);
    return nt::STATUS_SUCCESS;
}

NTSTATUS ProcessTable::Modules(std::uint32_t processId, std::vector<ModuleEntry>& out)
{
    std::ifstream maps(ProcDir(processId) + "/maps");
    if (!maps) {
        return MissingOr(errno);
    }
    struct Span {
        std::uint64_t lo;
        std::uint64_t hi;
        bool exec;
    };
    std::map<std::string, Span> files;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode;
        in >> range >> perms >> offset >> dev >> inode;
        std::string path;
        // Reading the rest of the line keeps paths with spaces whole. Anonymous mappings leave it
        // empty, and entries like "[heap]" fail the slash test.
        std::getline(in >> std::ws, path);
        if (path.empty() || path[0] != '/') {
            continue;
        }
        const auto dash = range.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        const std::uint64_t lo = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        const std::uint64_t hi = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        const bool exec = perms.size() > 2 && perms[2] == 'x';
        // A file usually has several mappings. With 7f10-7f30 r--p and 7f30-7f90 r-xp the span
        // grows to 7f10-7f90 and counts as executable, giving base 0x7f10 and size 0x80.
        auto [it, inserted] = files.try_emplace(path, Span{lo, hi, exec});
        if (!inserted) {
            it->second.lo = std::min(it->second.lo, lo);
            it->second.hi = std::max(it->second.hi, hi);
            it->second.exec = it->second.exec || exec;
        }
    }
    std::vector<std::pair<std::uint64_t, ModuleEntry>> mods;
    for (const auto& [path, span] : files) {
        if (span.exec) {
            mods.push_back({span.lo, ModuleEntry{DisplayPath(path), span.lo, span.hi - span.lo}});
        }
    }
    // The map was ordered by path, so address order has to be made here.
    std::sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The main image first, as the loader lists it.
    std::string exe(4096, '\0');
    const ssize_t n = readlink((ProcDir(processId) + "/exe").c_str(), exe.data(), exe.size() - 1);
    out.clear();
    // When the link cannot be read, the list simply stays in address order.
    if (n > 0) {
        exe.resize(static_cast<std::size_t>(n));
        const std::u16string main = DisplayPath(exe);
        for (auto it = mods.begin(); it != mods.end(); ++it) {
            if (it->second.path == main) {
                out.push_back(it->second);
                mods.erase(it);
                break;
            }
        }
    }
    for (auto& m : mods) {
        out.push_back(std::move(m.second));
    }
    return nt::STATUS_SUCCESS;
}

} // namespace machine
