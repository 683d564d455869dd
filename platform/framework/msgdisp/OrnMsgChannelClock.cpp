// The channel clock shared by a dispatcher's connections to one channel:
// the stamp this process heard, the unlistens not yet answered, and the
// thread that gives up reply addresses once their grace time is over.
#include "platform/framework/msgdisp/OrnMsgConnection.h"

#include <chrono>

namespace ornmsg {
namespace {

// How often the retiring thread looks at connections that only keep taking
// their addresses back: a busy process's thread wakes this seldom, and an
// address it then gives up goes at most this much later.
constexpr auto kBusyLookInterval = 4 * Connection::ChannelClock::kRetireGraceTime;

} // namespace

void Connection::ChannelClock::Hear(std::uint64_t stamp)
{
    std::uint64_t seen = heard.load(std::memory_order_relaxed);
    while (stamp > seen && !heard.compare_exchange_weak(seen, stamp, std::memory_order_acq_rel)) {
    }
}

void Connection::ChannelClock::Begin()
{
    std::lock_guard<std::mutex> g(lock);
    ++unanswered;
}

void Connection::ChannelClock::End(std::size_t n)
{
    std::lock_guard<std::mutex> g(lock);
    unanswered -= n;
    if (unanswered == 0) {
        settled.notify_all();
    }
}

void Connection::ChannelClock::AddOwn(const Guid& id)
{
    std::lock_guard<std::mutex> g(lock);
    own.insert(id);
}

void Connection::ChannelClock::RemoveOwn(const Guid& id)
{
    std::lock_guard<std::mutex> g(lock);
    own.erase(id);
}

bool Connection::ChannelClock::WaitSettled(const Guid& about, std::uint32_t budget)
{
    {
        // Retiring addresses and unanswered unlistens belong to this
        // process's own connections: a question about another connection
        // does not give them up nor wait for them.
        std::lock_guard<std::mutex> g(lock);
        if (own.count(about) == 0) {
            return true;
        }
    }
    FlushAll();
    std::unique_lock<std::mutex> g(lock);
    auto done = [&] { return unanswered == 0; };
    if (budget == kInfinite) {
        settled.wait(g, done);
        return true;
    }
    return settled.wait_for(g, std::chrono::milliseconds(budget), done);
}

bool Connection::ChannelClock::Retire(const std::weak_ptr<Connection>& connection)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!retirerRunning) {
            return false;
        }
        first = retiring.empty();
        retiring.push_back(connection);
    }
    if (first) {
        wake.notify_all(); // the thread sleeps while nothing retires
    }
    return true;
}

void Connection::ChannelClock::FlushAll()
{
    std::vector<std::weak_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock);
        all.swap(retiring);
    }
    for (const auto& w : all) {
        if (auto c = w.lock()) {
            c->FlushRetiring(true);
        }
    }
}

void Connection::ChannelClock::StartRetirer()
{
    std::lock_guard<std::mutex> g(lock);
    retirerRunning = true;
    retirer = std::thread(&ChannelClock::RetireLoop, this);
}

void Connection::ChannelClock::StopRetirer()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!retirerRunning) {
            return;
        }
        retirerRunning = false;
        wake.notify_all();
    }
    retirer.join();
    FlushAll();
}

void Connection::ChannelClock::RetireLoop()
{
    std::unique_lock<std::mutex> g(lock);
    bool soon = true; // an address retires: looked at again after the grace time
    while (retirerRunning) {
        if (retiring.empty()) {
            wake.wait(g);
            soon = true;
            continue;
        }
        wake.wait_for(g, soon ? kRetireGraceTime : kBusyLookInterval);
        std::vector<std::weak_ptr<Connection>> due;
        due.swap(retiring);
        g.unlock();
        std::vector<std::weak_ptr<Connection>> still;
        soon = false;
        for (const auto& w : due) {
            bool retires = false;
            if (auto c = w.lock(); c != nullptr && c->FlushRetiring(false, &retires)) {
                still.push_back(w);
            }
            soon = soon || retires;
        }
        g.lock();
        retiring.insert(retiring.end(), still.begin(), still.end());
    }
}

} // namespace ornmsg
