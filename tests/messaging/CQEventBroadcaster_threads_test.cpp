/*
 * Checks how CQEventBroadcaster turns channel events into listener calls, from the plain fan-out
 * up to events caused by a real peer process. The first test feeds it from a registry through
 * RegistrySource; the others use a CQMessageDispatchClient over a BrokerTestBed, once with nobody
 * subscribed and once connected. RecordingListener collects the events under a lock, because they
 * can arrive while the test thread is running. A test therefore reads them through WaitFor or
 * Events, and releases the client before it judges that an event never came.
 */
#include "messaging/CQEventBroadcaster.h"

#include <gtest/gtest.h>

#include "base/log/OrnLog.h"
#include "messaging/CQMessageDispatchClient.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/PeerProcess.h"
#include "tests/messaging/BrokerTestBed.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

bool SameId(const GUID& a, const GUID& b)
{
    // Comparing raw memory works because the GUID's fields (4, 2, 2 and 8 bytes) fill its 16 bytes
    // without padding.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The connection id a test peer prints (32 hex digits); all zero otherwise.
GUID ParseId(const std::string& text)
{
    GUID id{};
    EXPECT_EQ(text.size(), 32u);
    // EXPECT_EQ does not leave the function, so the loop condition repeats the length test and a
    // short line is never cut into pairs. The pairs fill the GUID in memory order: a text starting
    // "0aff" gives the bytes 0x0a and 0xff, with no swapping of the wider fields.
    for (std::size_t i = 0; i < 16 && text.size() == 32; ++i) {
        reinterpret_cast<std::uint8_t*>(&id)[i] =
            static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    }
    return id;
}

// Keeps every event; waits (bounded) for one of a kind and a connection.
class RecordingListener final : public IQChannelEventListener {
public:
    struct Event {
        GUID connection;
        std::uint32_t kind;
    };

    OrnCode OnChannelEvent(const GUID* connection, std::uint32_t kind) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back({*connection, kind});
        }
        // Notified after the lock is dropped, so a woken waiter can take it at once.
        m_changed.notify_all();
        return rc::BadData; // results are not looked at
    }

    bool WaitFor(std::uint32_t kind, const GUID& connection)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate runs before the first wait and searches the whole list, so an event that
        // came before this call counts too. Events are not consumed, and after 20 seconds without
        // a match the result is false.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const Event& e : m_events) {
                if (e.kind == kind && SameId(e.connection, connection)) {
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<Event> Events()
    {
        // Returns a copy, so the caller can walk it while further events are being added.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// A fixed source of channel-event subscribers over a real registry.
class RegistrySource final : public IQChannelEventRegistry {
public:
    // The registry is borrowed: the test that made it releases it, after the last use of this
    // source.
    explicit RegistrySource(IQSubscriptionRegistry* registry) : m_registry(registry) {}
    OrnCode GetChannelEventSubscribers(IQSubscriptionSnapshot** snapshot) override
    {
        return m_registry->Build(snapshot);
    }

private:
    IQSubscriptionRegistry* m_registry;
};

TEST(CQEventBroadcaster, PassesEachEventWithItsKindToEveryListenerInOrder)
{
    IQSubscriptionRegistry* registry = nullptr;
    ASSERT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &registry), rc::Ok);
    RecordingListener first;
    RecordingListener second;
    IQSubscription* a = nullptr;
    IQSubscription* b = nullptr;
    // The registry stores a plain integer, so the pointer is first cast to the interface that will
    // be read back from it. The address of the whole listener would be wrong if the interface were
    // not at its start.
    ASSERT_EQ(
        registry->Add(&a, reinterpret_cast<std::uintptr_t>(static_cast<IQChannelEventListener*>(&first)), 0),
        rc::Ok);
    ASSERT_EQ(
        registry->Add(&b, reinterpret_cast<std::uintptr_t>(static_cast<IQChannelEventListener*>(&second)), 0),
        rc::Ok);
    RegistrySource source(registry);
    CQEventBroadcaster broadcaster(&source, nullptr);
    const GUID who{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

    struct Case {
        void (CQEventBroadcaster::*operation)(const GUID*);
        std::uint32_t kind;
    };
    // The table gives both the calls and the expected result: entry i must be event i at each
    // listener, so the kinds arrive as 0, 1, 2.
    const Case cases[] = {
        {&CQEventBroadcaster::OnEvent0, 0},
        {&CQEventBroadcaster::OnConnectionGone, 1},
        {&CQEventBroadcaster::OnConnectionChanged, 2},
    };
    for (const Case& c : cases) {
        (broadcaster.*c.operation)(&who);
    }
    // Both listeners answer BadData to every event, so three events at each of them also show that
    // a failing result does not cut the fan-out short.
    for (RecordingListener* listener : {&first, &second}) {
        const auto events = listener->Events();
        ASSERT_EQ(events.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(events[i].kind, cases[i].kind);
            EXPECT_TRUE(SameId(events[i].connection, who));
        }
    }
    a->Release();
    b->Release();
    registry->Release();
}

TEST(CQEventBroadcaster, WithoutSubscribersLogsWrongTargetKindAndCallsNobody)
{
    BrokerTestBed bed;
    // The client is the broadcaster's source of subscribers here, and it is neither connected nor
    // given a subscriber.
    auto* client = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    CapturingLogger logger(kOrnLogLevelError);
    CQEventBroadcaster broadcaster(client, &logger);
    const GUID who{};
    broadcaster.OnEvent0(&who);
    broadcaster.OnConnectionGone(&who);
    broadcaster.OnConnectionChanged(&who);
    const auto records = logger.Records();
    // One error record for each of the three events. Both size checks are fatal because back() on
    // an empty list is undefined.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, kOrnLogLevelError);
        ASSERT_FALSE(record.items.empty());
        EXPECT_EQ(record.items.back().type, kOrnLogArgResult);
        EXPECT_EQ(record.items.back().i32, rc::WrongTargetKind);
    }
    client->Release();
}

TEST(CQEventBroadcaster, ConnectionEventsOfARealPeerProcessReachTheListener)
{
    BrokerTestBed bed;
    // The test bed can only use a non-fatal check in its constructor, so the test stops here
    // itself if the broker did not start.
    ASSERT_EQ(bed.started, 0);
    auto* client = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    ASSERT_EQ(client->Connect(300, kChannelId, 1), rc::Ok);

    RecordingListener listener;
    IQSubscription* handle = nullptr;
    ASSERT_EQ(client->SubscribeChannelEvents(&listener, &handle), rc::Ok);
    ASSERT_NE(handle, nullptr);
    // The monitor's first notifications name the connections already there.
    EXPECT_TRUE(listener.WaitFor(0, *client->GetConnectionId()));

    PeerProcess peer;
    ASSERT_TRUE(peer.Start(std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer",
                           {bed.broker->SocketPath(), "listen", "12426"}));
    // The id the peer prints ties the events below to this process, as the listener also hears of
    // other connections, the client's own among them.
    const GUID peerId = ParseId(peer.ReadLine());
    EXPECT_TRUE(listener.WaitFor(2, peerId)); // it listens on an address
    peer.Kill();
    EXPECT_TRUE(listener.WaitFor(1, peerId)); // it left

    // Releasing the handle ends the subscription: a later peer is not heard of.
    handle->Release();
    PeerProcess other;
    ASSERT_TRUE(other.Start(std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer",
                            {bed.broker->SocketPath(), "listen", "12427"}));
    // Reading the id first shows that this peer really had a connection, so its absence from the
    // list means something.
    const GUID otherId = ParseId(other.ReadLine());
    other.Kill();
    client->Release(); // waits for the broadcaster's callbacks in flight
    // Read only after the release above; an earlier look could miss a callback still on its way.
    for (const auto& event : listener.Events()) {
        EXPECT_FALSE(SameId(event.connection, otherId));
    }
}

} // namespace
