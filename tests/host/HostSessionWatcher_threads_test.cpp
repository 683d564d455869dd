/*
 * Drives the session watcher with made-up observations instead of the real machine. A callback
 * returns the console session and whether a shell is running; each Poll compares that with the
 * look before and reports changes through the session service to its listeners. One test polls by
 * hand, the other starts the watcher and lets it look by itself.
 */
#include "host/HostSessionWatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

class RecordingSessionListener final : public IQHostSessionListener {
public:
    void OnSessionChange(std::uint32_t event, std::uint32_t session) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        events.emplace_back(event, session);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Events()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return events;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
};

TEST(HostSessionWatcherTest, ReportsConsoleChangesAndShellLogons)
{
    OrnPtr<HostSessionService> service = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
    RecordingSessionListener listener;
    IOrnRefCounted* token = nullptr;
    ASSERT_EQ(service->Subscribe(&listener, &token), 0);

    HostSessionWatcher::Observation seen{2, false};
    HostSessionWatcher watcher(service.Get(), [&] { return seen; });
    watcher.Poll(); // the first look reports nothing
    seen.shellRunning = true;
    watcher.Poll(); // a shell appears: logon of session 2
    watcher.Poll(); // no change
    seen = {3, true};
    watcher.Poll(); // another console session
    seen.shellRunning = false;
    watcher.Poll(); // the shell went away: nothing Windows would report
    using E = std::pair<std::uint32_t, std::uint32_t>;
    // Five polls give two events: 5 for the shell appearing in session 2, and 1 for the console
    // moving to session 3. The shell already running there adds no logon.
    EXPECT_EQ(listener.Events(), (std::vector<E>{{5, 2}, {1, 3}}));
    token->Release();
    service->Report(5, 9);
    EXPECT_EQ(listener.Events().size(), 2u);
}

TEST(HostSessionWatcherTest, StartsAndStopsItsThread)
{
    OrnPtr<HostSessionService> service = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
    int looks = 0;
    HostSessionWatcher watcher(service.Get(), [&] {
        ++looks;
        return HostSessionWatcher::Observation{};
    });
    ASSERT_EQ(watcher.Start(), 0);
    // A second start is refused while the first is still in effect.
    EXPECT_EQ(watcher.Start(), static_cast<OrnCode>(0xE0010058u));
    watcher.Stop();
    // The counter is a plain int, so it is read only after Stop.
    EXPECT_GE(looks, 1);
}

} // namespace
