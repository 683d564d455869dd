/*
 * Checks a forwarder that writes a host service's on/off state into a data storage as "online" or
 * "offline". Fakes stand at both ends: the service holds a state and fires events, the storage
 * records what arrives, and the forwarder is created between them. Start writes the state read at
 * that moment, events rewrite it until Stop, and an error from either end comes back to the
 * caller. The fixture builds a fresh set for a test; the construction test builds its own because
 * it needs failing arguments.
 */
#include "storage/CQHostServiceStateForwarder.h"

#include <gtest/gtest.h>

#include "base/components/CQComponentFactory.h"
#include "tests/messaging/FakeHostState.h"

#include <string>
#include <vector>

namespace {

CQLocalStatePatchBuilderFactory* PatchFactory()
{
    return GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>();
}

struct ForwarderFixture : ::testing::Test {
    void SetUp() override
    {
        service = new FakeStateService();
        host = new FakeHostContext(service);
        ASSERT_EQ(CQCreateComponent<CQHostServiceStateForwarder>(&forwarder, host, &storage, nullptr,
                                                                 PatchFactory()),
                  rc::Ok);
    }
    void TearDown() override
    {
        // The forwarder goes first, while the host and service it was created with still exist;
        // the fixture's own references to those two are dropped after it.
        ReleaseInterfacePtr(forwarder);
        ReleaseInterfacePtr(host);
        ReleaseInterfacePtr(service);
    }

    RecordingDataStorage storage;
    FakeStateService* service = nullptr;
    FakeHostContext* host = nullptr;
    CQHostServiceStateForwarder* forwarder = nullptr;
};

TEST_F(ForwarderFixture, StartWritesTheCurrentState)
{
    struct Case {
        std::uint32_t state;
        OrnCode read;
        const char16_t* written;
    };
    const Case cases[] = {
        {1, rc::Ok, u"online"},
        {0, rc::Ok, u"offline"},
        {2, rc::Ok, u"offline"},
        {1, rc::NotImplemented, u"offline"}, // a state that cannot be read counts as off
    };
    // The storage keeps its patches across the cases, so the expected list grows: after the third
    // case it is online, offline, offline.
    std::vector<std::u16string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        service->Set(c.state, c.read);
        EXPECT_EQ(forwarder->GetServiceInterface()->IsOn(), c.written == std::u16string(u"online"));
        ASSERT_EQ(forwarder->Start(), rc::Ok);
        expected.push_back(c.written);
        EXPECT_EQ(storage.States(), expected);
        EXPECT_EQ(forwarder->Stop(), rc::Ok);
    }
    // The module's own patches: no source name, no reply stream.
    for (std::size_t i = 0; i < storage.sources.size(); ++i) {
        EXPECT_TRUE(storage.sources[i].empty());
        EXPECT_EQ(storage.replyStreams[i], nullptr);
    }
}

TEST_F(ForwarderFixture, EventsRewriteTheStateOnlyWhileStarted)
{
    EXPECT_EQ(service->Fire(false), rc::Absent); // not registered before Start
    service->Set(1);
    ASSERT_EQ(forwarder->Start(), rc::Ok);
    EXPECT_EQ(service->Fire(false), rc::Ok);
    EXPECT_EQ(service->Fire(true), rc::Ok);
    EXPECT_EQ(storage.States(), (std::vector<std::u16string>{u"online", u"offline", u"online"}));

    // A failing storage is reported back to the service.
    storage.result = rc::DataPartlyRejected;
    EXPECT_EQ(service->Fire(false), rc::DataPartlyRejected);
    storage.result = rc::Ok;

    EXPECT_EQ(forwarder->Stop(), rc::Ok);
    EXPECT_FALSE(service->HasListener());
    EXPECT_EQ(service->Fire(false), rc::Absent);
    // Four writes: one from Start and three from events. The rejected one is recorded too, while
    // the event after Stop adds nothing.
    EXPECT_EQ(storage.States().size(), 4u);
}

TEST_F(ForwarderFixture, FailingStartsReturnTheirCode)
{
    storage.result = rc::DataPartlyRejected;
    EXPECT_EQ(forwarder->Start(), rc::DataPartlyRejected);
    storage.result = rc::Ok;
    // Stop succeeds after a Start whose write was refused, and the next Start then gets as far as
    // registering.
    ASSERT_EQ(forwarder->Stop(), rc::Ok);

    service->registerResult = rc::OutOfMemory;
    EXPECT_EQ(forwarder->Start(), rc::OutOfMemory);
    // The single entry is the refused write of the first Start.
    EXPECT_EQ(storage.States().size(), 1u); // nothing written without a registration
}

TEST(CQHostServiceStateForwarder, ConstructionStatuses)
{
    auto* service = new FakeStateService();
    auto* host = new FakeHostContext(service);
    auto* bare = new FakeHostContext(nullptr); // offers no state service
    RecordingDataStorage storage;
    struct Case {
        IQHostContext* host;
        IQDataStorage* storage;
        OrnCode status;
    };
    const Case cases[] = {
        {host, &storage, rc::Ok},
        {nullptr, &storage, rc::BadArgument},
        {host, nullptr, rc::BadArgument},
        {bare, &storage, rc::NotImplemented},
    };
    for (const Case& c : cases) {
        CQHostServiceStateForwarder* forwarder = nullptr;
        EXPECT_EQ(CQCreateComponent<CQHostServiceStateForwarder>(&forwarder, c.host, c.storage, nullptr,
                                                                 PatchFactory()),
                  c.status);
        // A failed creation leaves the out pointer null, so the caller gets no half-built
        // forwarder.
        EXPECT_EQ(forwarder != nullptr, c.status == rc::Ok);
        ReleaseInterfacePtr(forwarder);
    }
    // The failed forwarders gave their references to the service back.
    EXPECT_EQ(service->RefCountForTesting(), 1u);
    bare->Release();
    host->Release();
    service->Release();
}

} // namespace
