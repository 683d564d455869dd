#include "cloud/link/CQUploadTrigger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// An upload that blocks until the test lets it go, kicking the trigger
// while it runs.
class BlockingTarget final : public IQUploadTarget {
public:
    OrnCode UploadDeviceRecord() override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++uploads;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        guard.unlock();
        if (trigger != nullptr) {
            kickResult = trigger->Kick();
        }
        return rc::Ok;
    }
    std::mutex lock;
    std::condition_variable changed;
    int uploads = 0;
    bool released = false;
    CQUploadTrigger* trigger = nullptr;
    OrnCode kickResult = rc::BadArgument;
};

// Stop while an upload runs on the timer thread: Stop waits for that run
// and returns once it ends, although the run kicks the trigger on its way
// out; nothing runs afterwards.
TEST(UploadTriggerThreads, StopDuringARunningUploadReturns)
{
    BlockingTarget target;
    CQUploadTrigger trigger(&target, nullptr, &CQUploadTriggerFactory::Instance());
    ASSERT_EQ(trigger.ConstructionStatus(), rc::Ok);
    target.trigger = &trigger;
    ASSERT_EQ(trigger.Start(), rc::Ok);
    {
        std::unique_lock<std::mutex> guard(target.lock);
        ASSERT_TRUE(target.changed.wait_for(guard, std::chrono::seconds(10), [&] { return target.uploads == 1; }));
    }
    auto stopped = std::async(std::launch::async, [&] { return trigger.Stop(); });
    // Stop cannot finish while the upload holds the timer's callback.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> guard(target.lock);
        target.released = true;
    }
    target.changed.notify_all();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), rc::Ok);
    EXPECT_EQ(target.kickResult, rc::Ok);
    EXPECT_TRUE(trigger.IsPending());
    EXPECT_FALSE(trigger.IsArmed());
    EXPECT_EQ(target.uploads, 1);
}

} // namespace
