// The tracker's readers while a search runs on the host's thread: the
// search pauses between its attempts, and the pause is held open here, so
// a reader that had to wait for the search would wait until it is let go.
#include "setup/CQSessionUserTracker.h"

#include "tests/setup/SessionUserTrackerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace sessiontest;

constexpr auto kGenerous = std::chrono::seconds(30);

// Holds the search in its first pause until the test lets it go.
class PauseGate {
public:
    void Pause()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_pauses;
        m_changed.notify_all();
        // Bounded, so that a failing test still ends.
        m_changed.wait_for(lock, kGenerous, [&] { return m_open; });
    }
    bool WaitForPause()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kGenerous, [&] { return m_pauses > 0; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_pauses = 0;
    bool m_open = false;
};

TEST_F(SessionUserTrackerTest, ReadersAreAnsweredWhileASearchRuns)
{
    IQHostSessionListener* events = StartWithShellOf(u"alice");
    ASSERT_NE(events, nullptr);
    events->OnSessionChange(3, 1); // remote connect: the flag is set
    ASSERT_TRUE(tracker->IsRemoteSession());

    // The shell is gone: the next search tries 30 times, pausing between.
    layer.processes.clear();
    PauseGate gate;
    layer.onPause = [&] { gate.Pause(); };
    std::thread searcher([&] { events->OnSessionChange(5, 1); });
    ASSERT_TRUE(gate.WaitForPause());

    struct Answers {
        OrnCode code;
        std::u16string user;
        bool remote;
    };
    std::future<Answers> read = std::async(std::launch::async, [&] {
        OrnWideString user;
        const OrnCode code = tracker->GetUser(user);
        const bool remote = tracker->IsRemoteSession();
        return Answers{code, std::u16string(user.Data(), user.Length()), remote};
    });
    const bool answeredDuringSearch = read.wait_for(kGenerous) == std::future_status::ready;
    gate.Open();
    searcher.join();
    EXPECT_TRUE(answeredDuringSearch) << "the readers waited for the search";
    const Answers during = read.get();
    EXPECT_EQ(during.code, 0);
    EXPECT_EQ(during.user, u"alice");
    EXPECT_TRUE(during.remote);

    // The search ended without a shell: nobody, and no longer remote.
    EXPECT_EQ(layer.sleeps.size(), CQSessionUserTracker::kAttempts);
    EXPECT_EQ(User(), u"");
    EXPECT_FALSE(tracker->IsRemoteSession());
    ASSERT_EQ(listener.calls.size(), 3u);
    EXPECT_EQ(listener.calls.back(), std::make_pair(std::u16string(), false));
}

} // namespace
