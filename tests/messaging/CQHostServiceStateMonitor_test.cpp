/*
 * Checks a monitor that reports whether a host state is on and relays state events to a target
 * listener, using a fake service behind a fake host. The first test follows one monitor from
 * creation to destruction, the second the status of each way creation can end. Both use the
 * service's reference count, which is 1 when no monitor holds on to it.
 */
#include "messaging/CQHostServiceStateMonitor.h"

#include <gtest/gtest.h>

#include "base/components/CQComponentFactory.h"
#include "tests/messaging/FakeHostState.h"

#include <memory>
#include <string>

namespace {

struct Target final : IQHostStateListener {
    OrnCode OnStateOn() override
    {
        calls += u"+";
        return result;
    }
    OrnCode OnStateOff() override
    {
        calls += u"-";
        return result;
    }
    std::u16string calls;
    OrnCode result = rc::Ok;
};

struct MonitorFixture : ::testing::Test {
    void SetUp() override
    {
        service = new FakeStateService();
        host = new FakeHostContext(service);
    }
    void TearDown() override
    {
        host->Release();
        service->Release();
    }

    FakeStateService* service = nullptr;
    FakeHostContext* host = nullptr;
    Target target;
};

TEST_F(MonitorFixture, AnswersAndRelaysWhileItLives)
{
    CQHostServiceStateMonitor* created = nullptr;
    ASSERT_EQ(CQCreateComponent<CQHostServiceStateMonitor>(&created, &target, nullptr, host), rc::Ok);
    std::unique_ptr<CQHostServiceStateMonitor> monitor(created);

    struct Case {
        std::uint32_t state;
        OrnCode read;
        bool on;
    };
    // Only state 1 from a successful read counts as on: 7 is off although it is not zero, and a
    // failed read is off even with state 1.
    for (const Case c : {Case{1, rc::Ok, true}, Case{0, rc::Ok, false}, Case{7, rc::Ok, false},
                         Case{1, rc::BadData, false}}) {
        SCOPED_TRACE(c.state);
        service->Set(c.state, c.read);
        EXPECT_EQ(monitor->IsOn(), c.on);
    }

    // Registered from construction: events reach the target, its result comes back.
    EXPECT_EQ(service->Fire(true), rc::Ok);
    target.result = rc::WrongState;
    EXPECT_EQ(service->Fire(false), rc::WrongState);
    EXPECT_EQ(target.calls, u"+-");

    // Destroying the monitor has to end its registration as well as drop its reference; the two
    // checks below cover one each.
    monitor.reset();
    EXPECT_FALSE(service->HasListener());
    EXPECT_EQ(service->RefCountForTesting(), 1u);
}

TEST_F(MonitorFixture, ConstructionStatuses)
{
    auto* bare = new FakeHostContext(nullptr);
    struct Case {
        IQHostStateListener* target;
        IQHostContext* host;
        OrnCode registerResult;
        OrnCode status;
    };
    const Case cases[] = {
        {&target, host, rc::Ok, rc::Ok},
        {nullptr, host, rc::Ok, rc::BadArgument},
        {&target, bare, rc::Ok, rc::NotImplemented},
        {&target, host, rc::OutOfMemory, rc::OutOfMemory},
    };
    for (const Case& c : cases) {
        // The service is shared by all rows, so the result is set anew each time and the last
        // row's failure cannot leak into another.
        service->registerResult = c.registerResult;
        CQHostServiceStateMonitor* monitor = nullptr;
        EXPECT_EQ(CQCreateComponent<CQHostServiceStateMonitor>(&monitor, c.target, nullptr, c.host),
                  c.status);
        EXPECT_EQ(monitor != nullptr, c.status == rc::Ok);
        // Deleting null does nothing, so rows whose creation failed need no branch here.
        delete monitor;
        EXPECT_EQ(service->RefCountForTesting(), 1u);
    }
    bare->Release();
}

} // namespace
