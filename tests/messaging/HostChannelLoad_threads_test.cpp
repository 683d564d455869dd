// The host channel under load: many requesters sending at once to one
// server whose delivery pool is smaller than their number, then the broker
// stopped while requests are in flight. Every request must end with an
// answer or a failure code, never with a success that no handler gave.
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQMessageSink.h"
#include "messaging/CQRequestRoutingClient.h"
#include "messaging/HostMessageIds.h"
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

// More requesters than the server has delivery threads: each answer's
// thread waits for its requester's acknowledgment.
constexpr int kRequesters = 256;

class ServingSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        served.fetch_add(1);
        reply.flag = true;
        return rc::Ok;
    }
    std::atomic<int> served{0};
};

// What became of the requests, counted by kind.
struct Outcomes {
    std::atomic<int> answered{0};      // the handler's reply
    std::atomic<int> unhandled{0};     // 0xE001003C
    std::atomic<int> failed{0};        // a failure code from the call
    std::atomic<int> timedOut{0};      // the budget ran out
    std::atomic<int> silent{0};        // the server left first: reported silent
    std::atomic<int> falseSuccess{0};  // success without the handler's reply
};

struct Requester {
    OrnPtr<ornmsg::IOrnMsgChannel> channel;
    OrnPtr<IQRequestRoutingClient> client;
};

// One request as a peer sends it; the outcome is counted.
OrnCode SendOne(Requester& r, const GUID& server, Outcomes& out)
{
    OrnPtr<IQMessageCall> call;
    OrnCode code = r.client->CreateCall(call.Put(), QevMsgCheckNews);
    const std::uint8_t emptyRecord[] = {1, 0, 0, 0};
    if (OrnSucceeded(code)) {
        code = call->SetPayload({emptyRecord, sizeof emptyRecord});
    }
    QueuedMessageVector answers;
    GuidVector silent;
    if (OrnSucceeded(code)) {
        CQMessageParameterSet targets(server);
        // A budget far above what the slowest build needs: a request that
        // runs out of it was left unanswered.
        code = call->Send(&targets, &answers, &silent, 60000, nullptr, 60000);
    }
    if (code == rc::TimeOut) {
        out.timedOut.fetch_add(1);
    } else if (OrnFailed(code)) {
        out.failed.fetch_add(1);
    } else if (answers.IsEmpty() && silent.Size() == 1 && silent[0] == server) {
        out.silent.fetch_add(1);
    } else if (answers.Size() != 1) {
        out.falseSuccess.fetch_add(1);
    } else if (answers[0].result == static_cast<std::uint32_t>(rc::NotImplemented)) {
        out.unhandled.fetch_add(1);
    } else {
        const std::vector<std::uint8_t> bytes(answers[0].bytes.begin(), answers[0].bytes.end());
        if (answers[0].result == 0 && bytes == std::vector<std::uint8_t>{1, 0, 0, 0, 1}) {
            out.answered.fetch_add(1);
        } else {
            out.falseSuccess.fetch_add(1);
        }
    }
    return code;
}

TEST(HostChannelLoad, ManyRequestersOneServerThenTheHostStopsUnderLoad)
{
    BrokerTestBed bed;
    ASSERT_EQ(bed.started, 0);
    auto* server = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    ASSERT_EQ(server->Connect(300, kChannelId, 1), rc::Ok);
    auto* sink = new ServingSink(server, nullptr);
    ASSERT_EQ(sink->SubscribeRequest(QevMsgCheckNews), rc::Ok);
    const GUID serverId = *server->GetConnectionId();

    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    ASSERT_EQ(bed.loader->CreateObject({u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher},
                                       reinterpret_cast<void**>(dispatcher.Put())),
              rc::Ok);
    std::vector<Requester> requesters(kRequesters);
    for (int i = 0; i < kRequesters; ++i) {
        ASSERT_EQ(dispatcher->OpenChannel(requesters[i].channel.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
        ASSERT_EQ(CQRequestRoutingClient::CreateWithOptions(requesters[i].client.Put(), requesters[i].channel.Get(),
                                                            dispatcher.Get(), nullptr, 100 + i),
                  rc::Ok);
    }

    // Phase 1: every requester sends a request at the same moment.
    Outcomes first;
    const auto phaseOneStart = std::chrono::steady_clock::now();
    {
        std::mutex lock;
        std::condition_variable go;
        bool started = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < kRequesters; ++i) {
            threads.emplace_back([&, i] {
                {
                    std::unique_lock<std::mutex> g(lock);
                    go.wait(g, [&] { return started; });
                }
                SendOne(requesters[i], serverId, first);
            });
        }
        {
            std::lock_guard<std::mutex> g(lock);
            started = true;
        }
        go.notify_all();
        for (auto& t : threads) {
            t.join();
        }
    }
    std::printf("phase one: %d requests in %lld ms\n", kRequesters,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - phaseOneStart)
                                           .count()));
    EXPECT_EQ(first.answered.load(), kRequesters);
    EXPECT_EQ(first.timedOut.load(), 0) << "the server stopped answering";
    EXPECT_EQ(first.failed.load(), 0);
    EXPECT_EQ(first.silent.load(), 0);
    EXPECT_EQ(first.falseSuccess.load(), 0);

    // Phase 2: requests keep coming while the host's broker stops.
    Outcomes second;
    std::atomic<bool> stopped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequesters; ++i) {
        threads.emplace_back([&, i] {
            while (!stopped.load() && OrnSucceeded(SendOne(requesters[i], serverId, second))) {
            }
        });
    }
    // The stop comes while requests are flowing: once a quarter of the
    // requesters have had an answer in this phase (bounded, should the
    // channel have stopped answering).
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (second.answered.load() < kRequesters / 4 && std::chrono::steady_clock::now() < flowing) {
        std::this_thread::yield();
    }
    EXPECT_GE(second.answered.load(), kRequesters / 4) << "the server stopped answering";
    const auto t0 = std::chrono::steady_clock::now();
    bed.broker->Stop();
    const auto stopTook = std::chrono::steady_clock::now() - t0;
    stopped = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_LT(stopTook, std::chrono::seconds(2));
    EXPECT_EQ(second.falseSuccess.load(), 0);
    EXPECT_EQ(second.timedOut.load(), 0) << "a request neither answered nor failed at once";

    // Everything goes away without waiting for the broker that is gone.
    requesters.clear();
    dispatcher = nullptr;
    sink->UnsubscribeAll();
    delete sink;
    server->Release();
}

} // namespace
