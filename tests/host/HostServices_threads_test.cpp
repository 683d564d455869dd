/*
 * Tests the services a host offers through one context: the on/off state, session changes and stop
 * requests. The fixture builds them anew for each test on a temporary machine root, so no stored
 * setting exists at the start. State changes reach listeners either through a direct Publish or
 * through the stored setting, which a watcher observes and publishes from another thread. A
 * listener is called for as long as its registration handle is held, and the threaded tests pin
 * down what happens when that handle is released during a call.
 */
#include "host/HostContext.h"
#include "host/HostStateSetting.h"
#include "host/HostStateWatcher.h"
#include "plugin/IQServicePlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/MachineRoot.h"
#include "platform/machine/RegistryHive.h"
#include "tests/common/TempDir.h"
#include "tests/host/HostTestProcess.h"

namespace {

// Upper limit for waits that normally end at once. It is reached only when something hangs, so a
// generous value does not slow a passing run.
constexpr auto kSafetyNet = std::chrono::seconds(30);

// Records the calls it gets; optional hooks run inside a call.
class RecordingListener final : public IQHostStateListener {
public:
    // On is recorded as 1 and off as 0, so the list of calls reads as the sequence of published
    // states.
    OrnCode OnStateOn() override { return Record(1); }
    OrnCode OnStateOff() override { return Record(0); }

    // Returns false if the limit passes first. Calls that arrived before the wait count too,
    // because the condition is tested under the lock before sleeping.
    bool WaitForCalls(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, kSafetyNet, [&] { return calls.size() >= n; });
    }
    std::vector<std::uint32_t> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }

    // Has to be set before a publish can reach the listener, since it is read without the lock.
    std::function<void()> inside;
    std::vector<std::thread::id> threads;

private:
    OrnCode Record(std::uint32_t state)
    {
        // The hook runs before the lock is taken, so it may block or release a registration while
        // other threads can still read the calls. It also means that a call is recorded only once
        // its hook has returned.
        if (inside) {
            inside();
        }
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(state);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        return rc::Ok;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::uint32_t> calls;
};

class SessionListener final : public IQHostSessionListener {
public:
    void OnSessionChange(std::uint32_t, std::uint32_t) override {}
};

// Counts how often the stop service woke the host's run.
struct RunWakes {
    // Wake is a static function, so its count is static too and outlasts a single test; SetUp sets
    // it back to zero.
    static inline std::atomic<int> count{0};
    static void Wake() { ++count; }
};

// The temporary directory is declared first and therefore destroyed last, after the services and
// the context.
struct HostServices : ::testing::Test {
    void SetUp() override
    {
        // Redirected before anything else, so that the setting the tests read and write lies in
        // the temporary directory.
        machine::SetMachineRootForTesting(dir.Path());
        // Starts in the on state, which is why a first Publish(1) counts as no change and a first
        // Publish(0) does.
        state = OrnPtr<HostStateService>::Adopt(new HostStateService(1));
        session = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
        stop = OrnPtr<HostStopService>::Adopt(new HostStopService(&RunWakes::Wake));
        context = OrnPtr<HostContext>::Adopt(new HostContext(state.Get(), session.Get(), stop.Get()));
        RunWakes::count = 0;
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // The state service as the module gets it: through the context.
    OrnPtr<IQHostStateService> QueryState()
    {
        IOrnRefCounted* service = nullptr;
        EXPECT_EQ(context->QueryService(kIidQHostStateService, &service), rc::Ok);
        // QueryService hands out a reference that the caller must release, so the pointer is
        // adopted without adding another.
        return OrnPtr<IQHostStateService>::Adopt(static_cast<IQHostStateService*>(service));
    }

    TempDir dir;
    OrnPtr<HostStateService> state;
    OrnPtr<HostSessionService> session;
    OrnPtr<HostStopService> stop;
    OrnPtr<HostContext> context;
};

TEST_F(HostServices, ContextAnswersItsThreeServicesOnly)
{
    IOrnRefCounted* service = nullptr;
    ASSERT_EQ(context->QueryService(kIidQHostStopService, &service), rc::Ok);
    // The cast goes through the service interface because a caller casts the result back down to
    // that interface, as QueryState does; the base pointer has to be the one reached that way.
    EXPECT_EQ(service, static_cast<IOrnRefCounted*>(static_cast<IQHostStopService*>(stop.Get())));
    service->Release();
    ASSERT_EQ(context->QueryService(kIidQHostSessionService, &service), rc::Ok);
    EXPECT_EQ(service, static_cast<IOrnRefCounted*>(static_cast<IQHostSessionService*>(session.Get())));
    service->Release();
    ASSERT_EQ(context->QueryService(kIidQHostStateService, &service), rc::Ok);
    EXPECT_EQ(service, static_cast<IOrnRefCounted*>(static_cast<IQHostStateService*>(state.Get())));
    service->Release();

    // Any other id: 0xE0010002, the out pointer untouched.
    IOrnRefCounted* untouched = reinterpret_cast<IOrnRefCounted*>(0x1234);
    // The marker is no real object. It is only compared, to show that a refusal writes nothing.
    EXPECT_EQ(context->QueryService(kIidQServicePlugin, &untouched), rc::BadArgument);
    EXPECT_EQ(untouched, reinterpret_cast<IOrnRefCounted*>(0x1234));
    // Even a known id is refused when there is nowhere to store the result.
    EXPECT_EQ(context->QueryService(kIidQHostStateService, nullptr), rc::BadArgument);
    // A host context made without a stop service does not offer one.
    OrnPtr<HostContext> bare = OrnPtr<HostContext>::Adopt(new HostContext(state.Get(), session.Get()));
    EXPECT_EQ(bare->QueryService(kIidQHostStopService, &untouched), rc::BadArgument);
    EXPECT_EQ(untouched, reinterpret_cast<IOrnRefCounted*>(0x1234));
}

// The plug-in's first request to stop is kept and wakes the run; later ones
// change nothing. Its text is kept up to a line's worth.
TEST_F(HostServices, TheFirstStopRequestCountsAndWakesTheRunOnce)
{
    OrnCode reason = rc::Ok;
    std::string why;
    EXPECT_FALSE(stop->Requested(&reason, &why));
    const std::u16string endless(5000, u'x');
    EXPECT_EQ(stop->RequestStop(rc::ChannelClosed, endless.c_str()), rc::Ok);
    // A later request is answered with Ok as well, although neither its code nor its text replaces
    // the first.
    EXPECT_EQ(stop->RequestStop(rc::NotImplemented, u"second"), rc::Ok);
    EXPECT_EQ(RunWakes::count.load(), 1);
    ASSERT_TRUE(stop->Requested(&reason, &why));
    EXPECT_EQ(reason, rc::ChannelClosed);
    // The 5000 units of UTF-16 come back as narrow text cut to 512 characters.
    EXPECT_EQ(why, std::string(512, 'x'));
}

TEST_F(HostServices, ListenersHearChangesUntilTheirHandleIsReleased)
{
    OrnPtr<IQHostStateService> service = QueryState();
    RecordingListener listener;
    IOrnRefCounted* registration = nullptr;
    ASSERT_EQ(service->RegisterListener(&listener, &registration), rc::Ok);
    // The variable still holds the live handle from the line above and is released further down,
    // so the refusal must not overwrite it.
    EXPECT_EQ(service->RegisterListener(nullptr, &registration), rc::BadArgument);

    state->Publish(1); // no change, no call
    state->Publish(0);
    state->Publish(7); // any value but 0 is on
    std::uint32_t now = 99;
    ASSERT_EQ(service->GetState(&now), rc::Ok);
    EXPECT_EQ(now, 1u);
    // Three publishes give two calls: 1 repeats the starting state, 0 is a change, and 7 is taken
    // as 1.
    EXPECT_EQ(listener.Calls(), (std::vector<std::uint32_t>{0, 1}));

    registration->Release();
    EXPECT_EQ(state->ListenerCountForTesting(), 0u);
    state->Publish(0);
    // This publish was a real change from 1 to 0, so the unchanged count shows that the released
    // listener is no longer called.
    EXPECT_EQ(listener.Calls().size(), 2u);

    // A session listener stays subscribed until its token is released.
    SessionListener sessionListener;
    IOrnRefCounted* token = nullptr;
    ASSERT_EQ(session->Subscribe(&sessionListener, &token), rc::Ok);
    EXPECT_EQ(session->ListenerCountForTesting(), 1u);
    token->Release();
    EXPECT_EQ(session->ListenerCountForTesting(), 0u);
}

TEST_F(HostServices, ReleasingFromInsideTheCallbackDoesNotDeadlock)
{
    RecordingListener first, second;
    IOrnRefCounted* firstRegistration = nullptr;
    IOrnRefCounted* secondRegistration = nullptr;
    ASSERT_EQ(state->RegisterListener(&first, &firstRegistration), rc::Ok);
    ASSERT_EQ(state->RegisterListener(&second, &secondRegistration), rc::Ok);
    // The handle is dropped while Publish is still inside this listener's call. A release that
    // waited here for the running call to end would be waiting for itself.
    first.inside = [&] { ReleaseInterfacePtr(firstRegistration); };

    // Published from a second thread so that the wait for it can have a limit.
    auto done = std::async(std::launch::async, [&] { state->Publish(0); });
    ASSERT_EQ(done.wait_for(kSafetyNet), std::future_status::ready);
    // The call is still recorded, because recording follows the hook that released the handle.
    EXPECT_EQ(first.Calls(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(second.Calls(), (std::vector<std::uint32_t>{0})); // the walk went on
    EXPECT_EQ(state->ListenerCountForTesting(), 1u);

    state->Publish(1);
    EXPECT_EQ(first.Calls().size(), 1u);
    EXPECT_EQ(second.Calls().size(), 2u);
    secondRegistration->Release();
}

TEST_F(HostServices, ReleaseFromAnotherThreadWaitsForTheCallInFlight)
{
    RecordingListener listener;
    IOrnRefCounted* registration = nullptr;
    ASSERT_EQ(state->RegisterListener(&listener, &registration), rc::Ok);
    // The two promises fix the order between threads: one reports that the call is inside the
    // listener, the other lets it go on. A promise can be set only once, so this test publishes a
    // single time.
    std::promise<void> entered, leave;
    std::shared_future<void> leaveSignal = leave.get_future().share();
    listener.inside = [&] {
        entered.set_value();
        leaveSignal.wait();
    };
    auto publisher = std::async(std::launch::async, [&] { state->Publish(0); });
    ASSERT_EQ(entered.get_future().wait_for(kSafetyNet), std::future_status::ready);

    std::atomic<bool> released{false};
    auto releaser = std::async(std::launch::async, [&] {
        registration->Release();
        released = true;
    });
    // The call is still running: the release must not have come back.
    EXPECT_EQ(releaser.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The flag is set after Release returns, so false means that the releaser is still held up.
    EXPECT_FALSE(released.load());
    // Must come before the two waits below: the publisher sits in the hook until this signal, and
    // the releaser waits for the publisher's call.
    leave.set_value();
    ASSERT_EQ(releaser.wait_for(kSafetyNet), std::future_status::ready);
    ASSERT_EQ(publisher.wait_for(kSafetyNet), std::future_status::ready);
    // The call in flight was finished, not cut off. Because Release waits for it, an owner on
    // another thread can destroy its listener once Release has returned.
    EXPECT_EQ(listener.Calls(), (std::vector<std::uint32_t>{0}));
}

TEST_F(HostServices, StoredStateDefaultsToOnAndReadsBack)
{
    // Starts at 0 so that the 1 below can only come from Read, which reports Ok and the default
    // when nothing is stored.
    std::uint32_t stored = 0;
    ASSERT_EQ(hoststate::Read(stored), rc::Ok);
    EXPECT_EQ(stored, 1u);
    ASSERT_EQ(hoststate::Write(0), rc::Ok);
    ASSERT_EQ(hoststate::Read(stored), rc::Ok);
    EXPECT_EQ(stored, 0u);
}

TEST_F(HostServices, QevctlStateOffReachesARegisteredListenerOnAHostThread)
{
    // Started before the command runs, so that the change is seen as it is written.
    HostStateWatcher watcher(state.Get());
    ASSERT_EQ(watcher.Start(), rc::Ok);
    OrnPtr<IQHostStateService> service = QueryState();
    RecordingListener listener;
    IOrnRefCounted* registration = nullptr;
    ASSERT_EQ(service->RegisterListener(&listener, &registration), rc::Ok);

    // Gives the child process the same machine root as this one; otherwise it would write a
    // setting that this watcher does not look at.
    const std::vector<std::string> env{"QEV_MACHINE_ROOT=" + dir.Path()};
    std::size_t expected = 0;
    for (const char* word : {"off", "on"}) {
        HostTestProcess ctl;
        ASSERT_TRUE(ctl.Start(QEVCTL_PATH, {"state", word}, env));
        EXPECT_EQ(ctl.Wait(), 0) << ctl.Stderr();
        EXPECT_EQ(ctl.Stdout(), std::string("state ") + word + "\n");
        // Seen before the next write, so the two are not read as one.
        ASSERT_TRUE(listener.WaitForCalls(++expected));
    }
    EXPECT_EQ(listener.Calls(), (std::vector<std::uint32_t>{0, 1}));
    // Reading without the lock works here: both calls have arrived and no more follow. Calls and
    // threads grow together under one lock, so after two calls entry 0 exists.
    EXPECT_NE(listener.threads[0], std::this_thread::get_id());

    registration->Release();
    watcher.Stop();
}

TEST_F(HostServices, WatchOutlivesTheDeletionOfItsKey)
{
    HostStateWatcher watcher(state.Get());
    ASSERT_EQ(watcher.Start(), rc::Ok);
    RecordingListener listener;
    IOrnRefCounted* registration = nullptr;
    ASSERT_EQ(state->RegisterListener(&listener, &registration), rc::Ok);

    ASSERT_EQ(hoststate::Write(0), rc::Ok);
    ASSERT_TRUE(listener.WaitForCalls(1));
    // Without its key the state reads as the default, on.
    std::shared_ptr<machine::RegistryHive> hive;
    ASSERT_EQ(machine::RegistryHive::Open(machine::Hive::LocalMachine, hive), 0);
    ASSERT_EQ(hive->DeleteKey(hoststate::kKeyPath, true), 0);
    // Deleting the key counts as a change: the stored 0 gives way to the default 1, and the
    // listener hears on.
    ASSERT_TRUE(listener.WaitForCalls(2));
    // A key written anew is watched again.
    ASSERT_EQ(hoststate::Write(0), rc::Ok);
    // The write creates the key again, and its 0 differs from the default just published, so a
    // third call is due only if the watch survived the deletion.
    ASSERT_TRUE(listener.WaitForCalls(3));
    EXPECT_EQ(listener.Calls(), (std::vector<std::uint32_t>{0, 1, 0}));

    registration->Release();
    watcher.Stop();
}

} // namespace
