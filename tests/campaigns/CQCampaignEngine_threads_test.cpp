/*
 * Runs a started campaign engine in two setups. In the first, a fixture joins two dispatch clients
 * and a listening channel through one broker, so a replaced document or a peer's request travels
 * as messages and ends in a publication, a store row or a counted notification. In the second, a
 * recording endpoint hands out the engine's request handlers, and three threads call those, the
 * timer callback and the data storage directly. Both call Init and then Start before use, and Stop
 * before the engine is released. Results are read from the shared test storage, the replies and
 * the database.
 */
#include "campaigns/CQCampaignEngine.h"

#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/HostMessageIds.h"
#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/PythonPath.h"
#include "tests/common/ToolRunner.h"
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace camptest;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

// A peer's channel listening on peer 100's address: counts what arrives.
class PeerReceiver final : public ornmsg::IOrnMsgReceiver {
public:
    // Ignores the message's content. The count rises under the lock before waiters are woken, so a
    // waiter that rechecks its condition sees the new value.
    void OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    // The count runs from the fixture's construction, so pass the total expected, not the number
    // of further messages: after one notification, WaitFor(2) waits for the next. A count already
    // reached returns true at once; false means the limit passed first.
    bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

// The module's endpoint and a peer on one broker; the engine serves the
// module's side.
class CampaignEngineChannelTest : public ::testing::Test {
protected:
    // Both listens are registered before the engine starts, so a notification sent during Start
    // would be counted too.
    void SetUp() override
    {
        ASSERT_EQ(bed.started, 0);
        module = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
        peer = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
        ASSERT_EQ(module->Connect(300, kChannelId, 1), rc::Ok);
        ASSERT_EQ(peer->Connect(300, kChannelId, 1), rc::Ok);
        // The object comes back through an untyped out pointer, so the interface id requested here
        // must match the smart pointer's type.
        ASSERT_EQ(bed.loader->CreateObject({u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher},
                                           reinterpret_cast<void**>(dispatcher.Put())),
                  rc::Ok);
        ASSERT_EQ(dispatcher->OpenChannel(channel.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
        ASSERT_EQ(channel->Listen(QevMsgCampaignsReady, &receiver, listenId.Put(), 5000, nullptr), 0);
        ASSERT_EQ(channel->Listen(kQevPeer100, &receiver, listen.Put(), 5000, nullptr), 0);
        engine = new CQCampaignEngine(bed.loader, nullptr, module, &storage, host, &factory);
        ASSERT_EQ(engine->Init(), rc::Ok);
        ASSERT_EQ(engine->Start(), rc::Ok);
    }
    // The engine goes first because it was built on the module, the storage, the host and the
    // factory, which must outlast it.
    void TearDown() override
    {
        EXPECT_EQ(engine->Stop(), rc::Ok);
        engine->Release();
        // The handles are dropped by hand: the receiver is declared after them and would otherwise
        // be destroyed while they still existed.
        listen = nullptr;
        listenId = nullptr;
        channel = nullptr;
        ReleaseInterfacePtr(peer);
        ReleaseInterfacePtr(module);
        host->Release();
    }

    // Returns the result code of the single reply. Any other number of replies gives 0xFFFFFFFF,
    // so a caller that expects 0 fails instead of reading an entry that is not there.
    std::uint32_t RequestEvaluation()
    {
        CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgEvaluateCampaigns, 0, {5000, 0, 5000});
        EXPECT_EQ(peer->SendRequest(request, module->GetConnectionId(), nullptr), rc::Ok);
        EXPECT_EQ(request.replies.Size(), 1u);
        return request.replies.Size() == 1 ? request.replies[0].result : 0xFFFFFFFFu;
    }

    // Declared first and so destroyed last, after the pointers and the storage below.
    BrokerTestBed bed;
    CQMessageDispatchClient* module = nullptr;
    CQMessageDispatchClient* peer = nullptr;
    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    OrnPtr<ornmsg::IOrnMsgChannel> channel;
    OrnPtr<ornmsg::IOrnMsgHandle> listenId;
    OrnPtr<ornmsg::IOrnMsgHandle> listen;
    PeerReceiver receiver;
    TestDataStorage storage;
    FakeHostContext* host = new FakeHostContext;
    TestEngineFactory factory;
    CQCampaignEngine* engine = nullptr;
};

// Python writes the document next to the framework's file and a real mv
// replaces it: one change notice, one run, one notification to peer 100;
// request 12423 from the peer then gives the selection again.
TEST_F(CampaignEngineChannelTest, ADocumentReplacedByMvNotifiesPeer100AndRequestsEvaluate)
{
    const std::string folder = bed.root.Path() + "/framework/ravoredurer";
    // Baseline for the later difference, so runs made while the engine started do not count.
    const int appliedBefore = storage.applied.load();
    // Both names lie in one folder, so mv is a plain rename and campaigns.json never appears half
    // written. The && chain makes exit code 0 cover all three commands.
    const ToolResult py = RunTool(
        "mkdir -p '" + folder + "' && " + PythonCommand() +
        " -c \"import json; json.dump({'version': '1', "
        "'campaigns': [{'id': 'a', 'application': 'qev', 'target': {'name': 'banner'}, "
        "'constraints': {}, 'group': {'priority': 400, 'targets': []}}, {'id': 'b', "
        "'application': 'qev', 'target': {'name': 'banner'}, 'constraints': {}, 'group': "
        "{'priority': 600, 'targets': []}}]}, open('" +
        folder + "/new.json', 'w'))\" && mv '" + folder + "/new.json' '" + folder + "/campaigns.json'");
    ASSERT_EQ(py.exitCode, 0);
    ASSERT_TRUE(receiver.WaitFor(1));
    // Both campaigns aim at the target "banner", so they compete for it, and b wins with priority
    // 600 over 400.
    EXPECT_EQ(storage.Published(), std::vector<std::string>{"b"});
    // One run: its state mirror and its publication.
    EXPECT_EQ(storage.applied.load() - appliedBefore, 2);
    // No second run follows (bounded: an absence cannot be waited for).
    EXPECT_FALSE(receiver.WaitFor(2, std::chrono::milliseconds(300)));

    // The document has not changed, so the request must lead to a second notification and the same
    // selection.
    EXPECT_EQ(RequestEvaluation(), 0u);
    ASSERT_TRUE(receiver.WaitFor(2));
    EXPECT_EQ(storage.Published(), std::vector<std::string>{"b"});
}

// The end comes from the view's length, so the text needs no terminating null.
OrnCode Set(OrnWideString& target, std::u16string_view text)
{
    return target.AssignRange(text.data(), text.data() + text.size());
}

// Requests 12422, 12424 and 12425 from a peer: each answers the engine's
// result; the values land in the framework's store (read with sqlite3) and
// the free values in the document.
TEST_F(CampaignEngineChannelTest, StateRequestsRoundTripOverTheChannel)
{
    constexpr QevMessageTimes kTimes{5000, 0, 5000};
    // Put into SQL text, the quote would end the literal. The row check further down finds the
    // name whole.
    const std::u16string name = u"it's; DROP TABLE vals; --";
    CQHostStringPairRequest set(QevMsgSetCampaignStateValue, 0, kTimes);
    ASSERT_EQ(Set(set.payload.first, name), rc::Ok);
    ASSERT_EQ(Set(set.payload.second, u"7"), rc::Ok);
    // SendRequest's own code covers the sending only. The engine's answer is in the reply, as the
    // missing name below shows: the send gives Ok while the reply carries NoSuchValue.
    ASSERT_EQ(peer->SendRequest(set, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(set.replies.Size(), 1u);
    EXPECT_EQ(set.replies[0].result, 0u);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", name}), "7");

    // One shown message for b makes the engine store a show_count of 1, found below as the row
    // named b\show_count.
    CQHostTextRequest shown(QevMsgCampaignShown, 0, kTimes);
    ASSERT_EQ(Set(shown.payload.text, u"b"), rc::Ok);
    ASSERT_EQ(peer->SendRequest(shown, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(shown.replies.Size(), 1u);
    EXPECT_EQ(shown.replies[0].result, 0u);

    // This message deletes the free value whose name it carries. The name here was never set; the
    // removal at the end uses one that was.
    CQHostTextRequest missing(QevMsgSetCampaignStateText, 0, kTimes);
    ASSERT_EQ(Set(missing.payload.text, u"missing"), rc::Ok);
    ASSERT_EQ(peer->SendRequest(missing, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(missing.replies.Size(), 1u);
    EXPECT_EQ(missing.replies[0].result, static_cast<std::uint32_t>(campaignrc::NoSuchValue));

    const ToolResult db = RunTool("sqlite3 -separator '|' '" + bed.root.Path() +
                                  "/framework/ravoredurer/stores.db' \"SELECT store, name, value FROM vals "
                                  "ORDER BY store, name\"");
    ASSERT_EQ(db.exitCode, 0);
    const std::string rows(db.out.begin(), db.out.end());
    // The search starts at the separator, so it leaves the store column open.
    EXPECT_NE(rows.find("|it's; DROP TABLE vals; --|7\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("qev/ocm/state|b\\show_count|1\n"), std::string::npos) << rows;

    CQHostTextRequest remove(QevMsgSetCampaignStateText, 0, kTimes);
    ASSERT_EQ(Set(remove.payload.text, name), rc::Ok);
    ASSERT_EQ(peer->SendRequest(remove, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(remove.replies.Size(), 1u);
    EXPECT_EQ(remove.replies[0].result, 0u);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", name}), "<none>");
}

// The wake-up timer's firings, document changes through the data watcher,
// host requests and account events arrive on their own threads at once.
TEST(CampaignEngineThreads, TimerWatcherAndRequestsAtOnce)
{
    ScratchMachine machine;
    CQComponentLoader* loader = MakeLoader();
    TestDataStorage storage;
    RecordingEndpoint* endpoint = new RecordingEndpoint;
    FakeHostContext* host = new FakeHostContext;
    TestEngineFactory factory;
    // The two campaigns have different targets, so both can be published together. "linked"
    // follows the value that the documents thread toggles, while "always" needs n to be at most
    // 1000000, which the written values 0 to 24 keep to.
    WriteCampaignsDocument(machine.Root(), R"({"campaigns": [
        {"id": "linked", "application": "qev", "target": {"name": "banner"}, "constraints": {"qev_connection": {"expr": {"is": "managed"}}}},
        {"id": "always", "application": "qev", "target": {"name": "card"}, "constraints": {"cookie": {"name": "n", "expr": {"max": 1000000}}}}]})");
    CQCampaignEngine* engine = new CQCampaignEngine(loader, nullptr, endpoint, &storage, host, &factory);
    ASSERT_EQ(engine->Init(), rc::Ok);
    ASSERT_EQ(engine->Start(), rc::Ok);
    // Calling the captured callback directly fires the timer without waiting for real time to
    // pass.
    IOrnTimerCallback* timer = factory.timers.lastCallback;
    ASSERT_NE(timer, nullptr);
    IQHostRequestHandler* requests = endpoint->Handler(QevMsgSetCampaignStateValue);
    IQHostRequestHandler* evaluate = endpoint->Handler(QevMsgEvaluateCampaigns);
    ASSERT_NE(requests, nullptr);
    ASSERT_NE(evaluate, nullptr);

    constexpr int kRounds = 25;
    std::thread firing([&] {
        for (int i = 0; i < kRounds; ++i) {
            timer->OnTimer(rc::Ok);
        }
    });
    std::thread documents([&] {
        for (int i = 0; i < kRounds; ++i) {
            storage.Set({"qev/devices/local/local_data/local_data/linked/" + std::string(i % 2 ? "true" : "false")});
        }
        // Odd rounds write true and even ones false, so the loop ends with false at i = 24. This
        // last write is what lets "linked" hold in the final run.
        storage.Set({"qev/devices/local/local_data/local_data/linked/true"});
    });
    std::thread hosts([&] {
        const GUID sender{};
        for (int i = 0; i < kRounds; ++i) {
            CQMsgPayloadStringPair pair;
            const std::u16string value = Wide(std::to_string(i));
            // A failed ASSERT returns from this lambda only, so the joins below still run.
            ASSERT_EQ(pair.first.AssignRange(u"n", u"n" + 1), rc::Ok);
            ASSERT_EQ(pair.second.AssignRange(value.data(), value.data() + value.size()), rc::Ok);
            CQMsgPayloadEmpty reply;
            EXPECT_EQ(requests->OnSetCampaignStateValueRequest(pair, sender, reply), rc::Ok);
            CQMsgPayloadEmpty empty;
            EXPECT_EQ(evaluate->OnEvaluateCampaignsRequest(empty, sender, reply), rc::Ok);
            engine->OnAccountEvent(u"entitlement_change", 18);
        }
    });
    // All three threads must end before the final state is checked, and before the locals they
    // captured by reference go away.
    firing.join();
    documents.join();
    hosts.join();
    // After everything settled one more run sees the last state.
    EXPECT_EQ(engine->EvaluateNow(), rc::Ok);
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"always", "linked"}));
    // One thread wrote n in order, so its last value, 24, must remain.
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"n"}), std::to_string(kRounds - 1));
    EXPECT_EQ(engine->QueuedEventsForTesting(), 0u);
    ASSERT_EQ(engine->Stop(), rc::Ok);
    // Stopped: firings and document changes evaluate nothing any more.
    const int applied = storage.applied.load();
    timer->OnTimer(rc::Ok);
    EXPECT_EQ(storage.applied.load(), applied);
    engine->Release();
    endpoint->Release();
    host->Release();
    loader->Release();
}

} // namespace
