/*
 * Implements a named lock in two layers: a timed mutex shared by the process's objects of one
 * name, then an flock on a file for other processes. Create opens the file and finds the shared
 * mutex; Acquire takes the mutex before the file lock, and Release undoes them in reverse.
 */
#include "platform/sys/OrnBasWinMutex.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/machine/MachineRoot.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct OrnBasWinMutex::Shared {
    std::timed_mutex lock;
};

namespace {

constexpr FwCode kBadArgument = orncode::BadArgument;
constexpr FwCode kCannotOpen = orncode::IoFailed;
constexpr FwCode kNotOpen = orncode::NotOpened;
constexpr FwCode kTimeout = orncode::TimeOut;

// Guards g_names. Its weak pointers let a mutex go with its last object, though the name's entry
// stays.
std::mutex g_namesLock;
std::map<std::string, std::weak_ptr<OrnBasWinMutex::Shared>> g_names;

bool NameToFile(const char16_t* name, std::string& out)
{
    out.clear();
    for (const char16_t* p = name; *p != 0; ++p) {
        const char16_t c = *p;
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'-' || c == u'_';
        // Refusing '/' and '.' keeps the name a single file inside the folder; a 129th unit is
        // refused too.
        if (!ok || out.size() >= 128) {
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return !out.empty();
}

} // namespace

FwCode OrnBasWinMutex::Create(bool initiallyOwned, const char16_t* name, std::uint32_t, const void*)
{
    Destroy();
    std::string file;
    if (name == nullptr || !NameToFile(name, file)) {
        return kBadArgument;
    }
    const std::string run = machine::MachineRoot() + "/run";
    const std::string folder = run + "/mutex";
    // Results are ignored because the folders usually exist; a real failure shows up in open.
    mkdir(run.c_str(), 0755);
    mkdir(folder.c_str(), 0700);
    const int fd = open((folder + "/" + file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return kCannotOpen;
    }
    {
        // Lookup and insertion share one lock, so two objects created at once get the same mutex.
        std::lock_guard<std::mutex> guard(g_namesLock);
        std::shared_ptr<Shared> shared = g_names[file].lock();
        if (!shared) {
            shared = std::make_shared<Shared>();
            g_names[file] = shared;
        }
        m_shared = std::move(shared);
    }
    m_fd = fd;
    return initiallyOwned ? Acquire(-1) : 0;
}

FwCode OrnBasWinMutex::Acquire(std::int32_t ms)
{
    if (m_fd < 0) {
        return kNotOpen;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    if (ms < 0) {
        m_shared->lock.lock();
    } else if (!m_shared->lock.try_lock_until(deadline)) {
        return kTimeout;
    }
    // The process's own holders are serialised above; the file lock only
    // waits for other processes.
    for (;;) {
        // flock has no time-out, so a limited wait polls without blocking every 5 ms. With ms 12
        // the tries fall at about 0, 5, 10 and 15, and the last one gives up.
        if (flock(m_fd, ms < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return 0;
        }
        if (ms < 0 && errno == EINTR) {
            continue;
        }
        if (ms >= 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        m_shared->lock.unlock();
        return ms >= 0 && errno == EWOULDBLOCK ? kTimeout : kCannotOpen;
    }
}

FwCode OrnBasWinMutex::Release()
{
    if (m_fd < 0 || !m_held) {
        return kNotOpen;
    }
    // The file lock goes first, so the next holder in this process does not find it still taken by
    // this object.
    flock(m_fd, LOCK_UN);
    m_held = false;
    m_shared->lock.unlock();
    return 0;
}

void OrnBasWinMutex::Destroy()
{
    // The hold must end before m_shared is dropped, since destroying a locked mutex is undefined.
    if (m_held) {
        (void)Release(); // tearing down: a failed release leaves nothing to undo
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_shared.reset();
}
