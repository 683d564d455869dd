/*
 * Turns a hive's change log into one-time callbacks. A background thread sleeps until it is poked
 * or the poll interval ends; if a watch is armed, PollOnce copies the armed watches, asks the hive
 * what changed since each one's position, and completes those that are hit. The watch list and the
 * flags are shared under m_mutex. A pointer from AddWatch may be armed repeatedly and is dead
 * after Close.
 */
#include "platform/machine/RegistryChangeMonitor.h"

#include "platform/codes/OrnCodeList.h"
#include "platform/machine/RegistryHive.h"

#include <chrono>
#include <map>
#include <vector>

namespace machine {
namespace {

// Writes of other processes are noticed within this time.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Lowers ASCII letters only, the same range that SQLite's NOCASE treats as equal in the hive's
// path column.
std::string Fold(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Whether a change of the key `changed` concerns a watch of `watched`.
bool Covers(const std::string& watched, bool subtree, const std::string& changed)
{
    if (changed == watched) {
        return true;
    }
    if (!subtree) {
        return false;
    }
    // The empty path is the hive root, which has no separator after it for the test below to find.
    if (watched.empty()) {
        return true;
    }
    // The separator must follow the prefix: a watch of "software\app" covers "software\app\x" but
    // not "software\apple".
    return changed.size() > watched.size() && changed.compare(0, watched.size(), watched) == 0 &&
           changed[watched.size()] == '\\';
}

} // namespace

// Watches are list nodes, so their addresses hold while others come and go. The id tells them
// apart across PollOnce's unlocked phase, where a bare address could already belong to a new
// watch.
struct RegistryChangeMonitor::Watch {
    std::int64_t keyId = 0;
    std::string foldedPath;
    std::int64_t seenUpTo = -1; // changes up to here were looked at; -1 before the first arming
    bool subtree = false;
    bool armed = false;
    Completion completion;
    std::uint64_t id = 0;
};

RegistryChangeMonitor::RegistryChangeMonitor(RegistryHive& hive) : m_hive(hive)
{
    m_thread = std::thread([this] { Run(); });
}

RegistryChangeMonitor::~RegistryChangeMonitor()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Whoever still waits is told that its watch is gone.
        for (Watch& w : m_watches) {
            if (w.armed) {
                w.armed = false;
                Completion c = std::move(w.completion);
                c(kStatusNotifyCleanup);
            }
        }
    }
    m_wake.notify_all();
    // Joined without m_mutex, because Run has to take it again before it can see m_stop and leave.
    m_thread.join();
}

RegistryChangeMonitor::Watch* RegistryChangeMonitor::AddWatch(std::int64_t keyId, const std::string& keyPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Watch& w = m_watches.emplace_back();
    w.id = ++m_nextId;
    w.keyId = keyId;
    w.foldedPath = Fold(keyPath);
    return &w;
}

std::int32_t RegistryChangeMonitor::Arm(Watch* watch, bool subtree, Completion completion)
{
    // Changes count from the first arming on, as with the native notification.
    std::int64_t newest = 0;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = watch->seenUpTo < 0;
    }
    // The mutex is released before this query: a writer that holds the hive's lock may be waiting
    // for m_mutex in Poke, and the two would block each other.
    if (first) {
        // Unreadable change log: count from 0, which reports every later change.
        (void)m_hive.NewestChange(newest);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (first) {
            watch->seenUpTo = newest;
        }
        watch->subtree = subtree;
        watch->completion = std::move(completion);
        watch->armed = true;
        // Has the poller look at once, so changes remembered since the last completion need not
        // wait for the interval.
        m_poke = true;
    }
    m_wake.notify_all();
    return 0x00000103; // pending
}

// PollOnce also runs completions under m_mutex and finds watches by id, so after the erase a probe
// taken earlier matches nothing.
void RegistryChangeMonitor::Close(Watch* watch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (watch->armed) {
        watch->armed = false;
        Completion c = std::move(watch->completion);
        c(kStatusNotifyCleanup);
    }
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (&*it == watch) {
            m_watches.erase(it);
            break;
        }
    }
}

void RegistryChangeMonitor::Poke()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_poke = true;
    }
    m_wake.notify_all();
}

void RegistryChangeMonitor::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, kPollInterval, [this] { return m_stop || m_poke; });
        if (m_stop) {
            break;
        }
        // Cleared before polling, so a poke that arrives during PollOnce is kept and causes
        // another round.
        m_poke = false;
        bool anyArmed = false;
        for (const Watch& w : m_watches) {
            anyArmed = anyArmed || w.armed;
        }
        if (!anyArmed) {
            continue;
        }
        lock.unlock();
        PollOnce();
        lock.lock();
    }
}

void RegistryChangeMonitor::PollOnce()
{
    // The hive is asked without holding m_mutex: a writer holds the hive's
    // lock while it pokes this monitor.
    struct Probe {
        std::uint64_t id;
        std::int64_t keyId;
        std::int64_t seenUpTo;
        std::string foldedPath;
        bool subtree;
        bool fire = false;
        std::int32_t status = 0;
        std::int64_t newest = 0;
    };
    std::vector<Probe> probes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Watch& w : m_watches) {
            if (w.armed) {
                probes.push_back({w.id, w.keyId, w.seenUpTo, w.foldedPath, w.subtree});
            }
        }
    }
    // Watches at the same position share one hive query.
    std::map<std::int64_t, std::pair<std::int64_t, std::vector<std::string>>> ranges; // since -> newest, folded paths
    for (Probe& p : probes) {
        auto it = ranges.find(p.seenUpTo);
        if (it == ranges.end()) {
            std::int64_t newest = 0;
            std::vector<std::string> paths;
            bool complete = true;
            // The probe's newest stays 0, so delivery skips it and the unchanged position is tried
            // again next round.
            if (OrnFailed(m_hive.ChangesSince(p.seenUpTo, newest, paths, complete))) {
                continue;
            }
            for (std::string& path : paths) {
                path = Fold(path);
            }
            if (!complete) {
                paths.push_back(std::string(1, '\\')); // marker: changes were lost
            }
            it = ranges.emplace(p.seenUpTo, std::make_pair(newest, std::move(paths))).first;
        }
        p.newest = it->second.first;
        if (p.newest <= p.seenUpTo) {
            continue;
        }
        for (const std::string& path : it->second.second) {
            p.fire = p.fire || path == "\\" || Covers(p.foldedPath, p.subtree, path);
        }
        // A deletion is logged at the parent, whose path the watch does not cover, so a missing
        // key shows only by its id.
        if (!p.fire && !m_hive.KeyIdExists(p.keyId)) {
            p.fire = true;
            p.status = kStatusKeyDeleted;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Probe& p : probes) {
        for (Watch& w : m_watches) {
            // The lock was free meanwhile: results for a closed watch, or one no longer at the
            // probe's position, are dropped.
            if (w.id != p.id || w.seenUpTo != p.seenUpTo || p.newest <= p.seenUpTo) {
                continue;
            }
            // Moves on even without a hit, so unrelated changes are not examined again.
            w.seenUpTo = p.newest;
            if (p.fire && w.armed) {
                w.armed = false;
                Completion c = std::move(w.completion);
                c(p.status);
            }
        }
    }
}

} // namespace machine
