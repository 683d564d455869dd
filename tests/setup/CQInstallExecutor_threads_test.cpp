/*
 * Cycles an executor through Start and Stop while two other threads call in from the framework
 * side. One thread signals item changes and the other replays install events, both through the
 * framework state that the executor listens to. The main thread stops the cycles first, then joins
 * the callers, and only then releases what they were using.
 */
#include "setup/CQInstallExecutor.h"

#include "platform/framework/base/IOrnBaseModule.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace setuptest;
using Kind = OrnBaseInstallStep::Kind;

// Start/Stop cycles while the framework raises item changes and install
// events on its own threads: a released registration is never called
// again, and a callback in flight finishes before its part goes.
class CQInstallExecutorThreadsTest : public SetupDocumentTest {};

TEST_F(CQInstallExecutorThreadsTest, CyclesWhileTheFrameworkCallsIn)
{
    // Set up before the install state is fetched, because that state belongs to the machine root;
    // as the first local it is also destroyed last.
    ScratchMachine scratch;
    std::shared_ptr<OrnBaseInstallState> install;
    ASSERT_EQ(OrnBaseInstallState::Get(&install), 0);
    CQComponentLoader* loader = nullptr;
    ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);

    auto* endpoint = new FakeHostEndpoint();
    ManualPublisherFactory publisherFactory;
    CQDelayedPublisher publisher(&store, this, nullptr, &publisherFactory);
    TestExecutorFactory factory;
    auto executor = std::make_unique<CQInstallExecutor>(this, &store, loader, nullptr, endpoint, &publisher, &factory);
    ASSERT_EQ(executor->ConstructionStatus(), rc::Ok);

    void* object = nullptr;
    static const ComponentDescriptor kModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule0A};
    ASSERT_EQ(loader->CreateObject(kModule, &object), rc::Ok);
    auto* module = static_cast<IOrnBaseModule*>(object);
    IOrnBaseNotificationService* service = nullptr;
    ASSERT_EQ(module->RequestNotificationService({reinterpret_cast<void**>(&service), 1}), 0);

    std::atomic<bool> done{false};
    std::thread items([&] {
        for (int i = 0; !done; ++i) {
            // Even rounds list qev_setup with a count of 1, odd rounds pass null and 0, so the
            // item keeps appearing and vanishing.
            service->Signal(u"qev_setup", (i % 2) == 0 ? u"1" : nullptr, (i % 2) == 0 ? 1 : 0, nullptr);
        }
    });
    std::thread events([&] {
        std::vector<OrnBaseInstallStep> script;
        // Progress runs from 0 of 20 to 19 of 20, with a heartbeat after each step: 40 steps per
        // replay.
        for (int i = 0; i < 20; ++i) {
            script.push_back({Kind::Progress, u"app1", u"run", i, 20, {}});
            script.push_back({Kind::Heartbeat, u"app1", u"run", 0, 0, {}});
        }
        install->SetScript(script);
        while (!done) {
            // Each replay is waited for before the next one starts. A refused start is simply
            // tried again.
            if (install->StartReplay()) {
                std::int32_t result = 0;
                install->WaitReplay(20000, &result);
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(executor->Start(), rc::Ok) << i;
        std::this_thread::yield();
        // Wake queues work for the executor's worker just before Stop, so Stop may meet a job as
        // well as callbacks.
        executor->Wake();
        ASSERT_EQ(executor->Stop(), rc::Ok) << i;
    }
    // Set after the last Stop, so the callers also run against an executor that has no
    // registrations left.
    done = true;
    items.join();
    events.join();
    // Checked before the executor is destroyed: Stop itself must have let the listeners go, not
    // the destructor.
    EXPECT_EQ(CountingTaskListener::alive, 0);
    // The executor was given the endpoint and the loader, so it goes before they are released.
    executor.reset();
    service->Release();
    module->Release();
    endpoint->Release();
    ReleaseInterfacePtr(loader);
}

} // namespace
