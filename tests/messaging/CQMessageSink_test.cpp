/*
 * Checks the rules a message sink adds on top of a host endpoint, using a fake endpoint that
 * records calls and returns chosen results. An id can be subscribed once per sink, whether as
 * request or as notification, until UnsubscribeAll or destruction frees it. A message's target
 * decides which send accepts it: direct sends need a nonzero target, broadcasts need zero. The
 * sink holds a reference on the endpoint, and sinks are locals of the test bodies, so they are
 * gone before the fixture drops its own reference.
 */
#include "messaging/CQMessageSink.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/messaging/FakeHostEndpoint.h"

namespace {

// A message whose id and target are the values a test can choose. It writes no payload and accepts
// replies without reading them.
class Message final : public IQHostMessage {
public:
    Message(std::uint32_t id, std::uint32_t target) : m_id(id), m_target(target) {}
    std::uint32_t GetId() override { return m_id; }
    std::uint32_t GetTarget() override { return m_target; }
    OrnCode SerializePayload(OrnMutableBufferRef) override { return rc::Ok; }
    std::uint32_t GetTimeout() override { return 5000; }
    std::uint32_t GetOptions() override { return 0; }
    std::uint32_t GetSendTimeout() override { return 5000; }
    OrnCode ReadReplies(const QueuedMessage&) override { return rc::Ok; }

private:
    std::uint32_t m_id;
    std::uint32_t m_target;
};

// Adds nothing but the inherited constructors, so the behaviour seen in the tests is that of the
// base class.
class Sink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
};

struct CQMessageSinkTest : ::testing::Test {
    void TearDown() override { endpoint->Release(); }
    // Created with one reference, which belongs to the fixture. TearDown releases it; the object
    // is not deleted directly.
    FakeHostEndpoint* endpoint = new FakeHostEndpoint;
};

TEST_F(CQMessageSinkTest, EachIdIsSubscribedOncePerObject)
{
    Sink sink(endpoint, nullptr);
    EXPECT_EQ(sink.SubscribeRequest(12426), rc::Ok);
    EXPECT_EQ(sink.SubscribeRequest(12426), rc::BadArgument);
    EXPECT_EQ(sink.SubscribeNotification(12426), rc::BadArgument) << "one map for both kinds";
    // Three subscriptions were tried so far, and the two refused ones were stopped by the sink's
    // own map.
    EXPECT_EQ(endpoint->subscribeCalls, 1) << "a repeated id never reaches the endpoint";
    EXPECT_EQ(sink.SubscribeNotification(11401), rc::Ok);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 1u);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->notifications), 1u);

    // One call drops both kinds: the request 12426 and the notification 11401 were listed until
    // here.
    sink.UnsubscribeAll();
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->notifications), 0u);
    EXPECT_EQ(sink.SubscribeNotification(11401), rc::Ok) << "after UnsubscribeAll the id is free again";
}

TEST_F(CQMessageSinkTest, EndpointAnswersArePassedOnOrAbsorbed)
{
    Sink sink(endpoint, nullptr);
    endpoint->subscribeResult = rc::AlreadyExists;
    // A failure from the endpoint must not leave the id in the map. If it did, the next attempt
    // with 12501 would give BadArgument instead of Ok.
    EXPECT_EQ(sink.SubscribeRequest(12501), rc::AlreadyExists);
    endpoint->subscribeResult = rc::SubscribedDuringDestruction; // success, no handle
    EXPECT_EQ(sink.SubscribeRequest(12501), rc::Ok);
    EXPECT_EQ(sink.SubscribeRequest(12501), rc::BadArgument) << "the id was entered without a handle";
}

TEST_F(CQMessageSinkTest, DestructionDropsTheSubscriptions)
{
    {
        Sink sink(endpoint, nullptr);
        ASSERT_EQ(sink.SubscribeRequest(12422), rc::Ok);
        ASSERT_EQ(sink.SubscribeRequest(12423), rc::Ok);
        // One reference is the fixture's and one the sink's. The two subscriptions add none, so
        // the count is 2 and not 4.
        EXPECT_EQ(endpoint->RefCountForTesting(), 2u);
    }
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u);
    EXPECT_EQ(endpoint->RefCountForTesting(), 1u);
}

TEST_F(CQMessageSinkTest, TargetRules)
{
    Sink sink(endpoint, nullptr);
    const GUID connection{};
    // The last two columns say whether the message gets as far as the endpoint and whether it must
    // be recorded there as a request. For a refused message the request column is not looked at.
    const struct {
        const char* name;
        std::uint32_t target;
        OrnCode (*send)(Sink&, IQHostMessage&, const GUID*);
        OrnCode expected;
        bool reachesEndpoint;
        bool request;
    } cases[] = {
        {"send needs a target", 0,
         [](Sink& s, IQHostMessage& m, const GUID*) { return s.SendNotification(m); }, rc::WrongTargetKind,
         false, false},
        {"send to peer 100", 100,
         [](Sink& s, IQHostMessage& m, const GUID*) { return s.SendNotification(m); }, rc::Ok, true, false},
        {"request needs a target", 0, [](Sink& s, IQHostMessage& m, const GUID*) { return s.SendRequest(m); },
         rc::WrongTargetKind, false, true},
        {"request to peer 100", 100, [](Sink& s, IQHostMessage& m, const GUID*) { return s.SendRequest(m); },
         rc::Ok, true, true},
        {"broadcast refuses a target", 100,
         [](Sink& s, IQHostMessage& m, const GUID* c) { return s.BroadcastNotification(m, c); },
         rc::WrongTargetKind, false, false},
        {"broadcast", 0,
         [](Sink& s, IQHostMessage& m, const GUID* c) { return s.BroadcastNotification(m, c); }, rc::Ok, true,
         false},
        {"broadcast request refuses a target", 200,
         [](Sink& s, IQHostMessage& m, const GUID* c) { return s.BroadcastRequest(m, c); },
         rc::WrongTargetKind, false, true},
        {"broadcast request", 0,
         [](Sink& s, IQHostMessage& m, const GUID* c) { return s.BroadcastRequest(m, c); }, rc::Ok, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint->sent.clear();
        Message message(12101, c.target);
        EXPECT_EQ(c.send(sink, message, &connection), c.expected);
        // An assertion that ends the test, because sent[0] is read next and would not exist if the
        // message had been stopped.
        ASSERT_EQ(endpoint->sent.size(), c.reachesEndpoint ? 1u : 0u);
        if (c.reachesEndpoint) {
            EXPECT_EQ(endpoint->sent[0].request, c.request);
            // Pointers are compared, not GUID contents: a broadcast hands on the caller's own
            // pointer, while a message with a target goes out with a null connection.
            EXPECT_EQ(endpoint->sent[0].connection, c.target == 0 ? &connection : nullptr);
        }
    }

    Message message(11301, 100);
    endpoint->sendResult = rc::ShortRead; // a success with information
    // An informational success is flattened to Ok, so callers can compare with Ok directly. A
    // failure, as below, keeps its own code.
    EXPECT_EQ(sink.SendNotification(message), rc::Ok);
    endpoint->sendResult = rc::NotOpened;
    EXPECT_EQ(sink.SendNotification(message), rc::NotOpened);
}

TEST_F(CQMessageSinkTest, DefaultReceiversAnswerNotHandled)
{
    Sink sink(endpoint, nullptr);
    const GUID sender{};
    CQMsgPayloadEmpty empty;
    CQMsgPayloadBool flag;
    CQMsgPayloadBoolPair pair;
    EXPECT_EQ(sink.OnCheckNewsRequest(empty, sender, flag), rc::NotImplemented);
    // The default receiver leaves the reply payload alone, so the flag still has its initial
    // value.
    EXPECT_FALSE(flag.flag);
    EXPECT_EQ(sink.OnMainWindowNotification(pair, sender), rc::NotImplemented);
}

} // namespace
