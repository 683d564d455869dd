/*
 * Answers who sits at the machine from settings and /proc. Session id and shell name are looked up
 * afresh on each call, with a setting taking precedence. A ProcessOwnerHandle must be opened
 * before AccountName, which reads the process's status through the held folder and maps its
 * effective uid to a name.
 */
#include "platform/machine/InteractiveSession.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace machine {

namespace {

std::u16string Widen(const std::string& text)
{
    // User and process names here are plain ASCII in practice; other bytes
    // are kept as Latin-1 units rather than dropped.
    std::u16string out;
    // Unsigned bytes avoid sign extension: 0xE9 becomes U+00E9, not U+FFE9.
    for (unsigned char c : text) {
        out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

} // namespace

std::uint32_t ActiveConsoleSessionId()
{
    if (const auto configured = Settings::GetNumber("ActiveConsoleSession")) {
        return static_cast<std::uint32_t>(*configured);
    }
    std::ifstream f("/proc/self/sessionid");
    unsigned long long id = 0;
    // The kernel shows 4294967295 for a process without an audit session; that value and an
    // unreadable file both give 0.
    if (!(f >> id) || id >= 0xFFFFFFFFull) {
        return 0;
    }
    return static_cast<std::uint32_t>(id);
}

std::u16string DesktopShellProcessName()
{
    return Widen(Settings::GetString("DesktopShellProcess", "explorer.exe"));
}

std::int32_t ProcessOwnerHandle::Open(std::uint32_t processId)
{
    // Releases an earlier process first; if opening fails, the handle stays closed.
    Close();
    const std::string path = "/proc/" + std::to_string(processId);
    m_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0 ? code::Ok : orncode::FileNotFound;
}

std::int32_t ProcessOwnerHandle::AccountName(std::u16string& out) const
{
    if (m_fd < 0) {
        return code::NotOpened;
    }
    // Opened relative to the held folder, not by path, so a new process with the same id is not
    // read by mistake.
    const int fd = openat(m_fd, "status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return code::BadData;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory used at about 1 MiB.
        if (text.size() > (1u << 20)) {
            break;
        }
    }
    close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Uid:", 0) != 0) {
            continue;
        }
        // The line lists the real uid first, then the effective one: "Uid: 1000 0 0 0" yields the
        // name of uid 0.
        std::istringstream ids(line.substr(4));
        unsigned long real = 0;
        unsigned long effective = 0;
        if (!(ids >> real >> effective)) {
            return code::BadData;
        }
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> storage(16384);
        if (getpwuid_r(static_cast<uid_t>(effective), &entry, storage.data(), storage.size(), &found) == 0 &&
            found != nullptr && found->pw_name != nullptr) {
            out = Widen(found->pw_name);
        } else {
            out = Widen(std::to_string(effective));
        }
        return code::Ok;
    }
    return code::BadData;
}

void ProcessOwnerHandle::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        // Makes a second Close, such as the destructor's, harmless once the number has been
        // reused.
        m_fd = -1;
    }
}

} // namespace machine
