// Scripted stand-ins for the timer service and the clock that the cloud
// link's timed parts take through their factories: a one-shot timer that
// records every arming instead of firing, and a clock that says what the
// test sets.
#pragma once

#include "base/threads/OrnSystemClock.h"
#include "base/threads/OrnTimer.h"
#include "cloud/link/CloudTimeText.h"
#include "cloud/link/CQAliveNotifierFactory.h"

#include <atomic>
#include <mutex>
#include <vector>

class RecordingTimer final : public OrnTimer {
public:
    explicit RecordingTimer(IOrnTimerCallback* callback) : OrnTimer(callback) {}
    OrnCode Arm(std::int32_t ms) override
    {
        std::lock_guard<std::mutex> guard(lock);
        arms.push_back(ms);
        return failArm ? rc::TimerStopping : rc::Ok;
    }
    std::vector<std::int32_t> Arms()
    {
        std::lock_guard<std::mutex> guard(lock);
        return arms;
    }
    std::mutex lock;
    std::vector<std::int32_t> arms;
    std::atomic<bool> failArm{false};
};

class FixedClock final : public OrnSystemClock {
public:
    explicit FixedClock(std::uint64_t* ticks) : m_ticks(ticks) {}
    OrnCode GetTime(std::uint64_t& out) override
    {
        out = *m_ticks;
        return rc::Ok;
    }
    OrnCode GetTimeStruct(OrnTimeStruct& out) override { return cloudtime::FromTicks(*m_ticks, out); }

private:
    std::uint64_t* m_ticks;
};

// 2026-03-14 15:09:26.535 UTC in 100-ns units since 1601.
constexpr std::uint64_t kSomeTicks = 134179745665350000ull;

// The alive notifier's parts: a recording timer (or the real one) and the
// fixed clock.
class ScriptedAliveFactory final : public CQAliveNotifierFactory {
public:
    OrnCode CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out) override
    {
        if (!fakeTimer) {
            return CQAliveNotifierFactory::CreateTimer(callback, out);
        }
        auto timer = std::make_unique<RecordingTimer>(callback);
        made = timer.get();
        out = std::move(timer);
        return rc::Ok;
    }
    OrnCode CreateSystemClock(std::unique_ptr<OrnSystemClock>& out) override
    {
        out = std::make_unique<FixedClock>(&ticks);
        return rc::Ok;
    }
    bool fakeTimer = true;
    RecordingTimer* made = nullptr;
    std::uint64_t ticks = kSomeTicks;
};
