// The host channel under load: many requesters sending at once to one
// server (the plug-in's endpoint, made as the plug-in makes it) whose
// delivery pool is smaller than their number, then the broker or the
// plug-in stopped while requests are in flight. Every request must end with
// an answer or a failure code, never with a success that no handler gave,
// and a stop ends within 2 s.
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQMessagePeerMonitor.h"
#include "messaging/CQMessageSink.h"
#include "messaging/CQRequestRoutingClient.h"
#include "messaging/HostMessageIds.h"
#include "tests/messaging/BrokerTestBed.h"
#include "tests/messaging/RawRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

// More requesters than the server has delivery threads: each answer's
// thread waits for its requester's acknowledgment.
constexpr int kRequesters = 256;
// A stop under load ends within 2 s. Under the sanitizers each of the
// hundreds of threads that a stop wakes and ends costs far more (ending the
// server's 64 delivery threads alone took 1.6 s under AddressSanitizer on a
// busy machine), so there the bound is wider; a stop that waits for the
// acknowledgment waits is still caught by the test of a peer that never
// acknowledges, whose wait is far longer than either bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kStopUnderLoadBound{5000};
#else
constexpr std::chrono::milliseconds kStopUnderLoadBound{2000};
#endif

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
    std::atomic<int> unreached{0};     // the server had left: nobody got the request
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
    } else if (answers.IsEmpty() && silent.IsEmpty()) {
        out.unreached.fetch_add(1);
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

// Every requester sends one request after another, each on its own
// thread, until told to stop or until a send fails.
class Flow {
public:
    Flow(std::vector<Requester>& requesters, const GUID& server, Outcomes& out) : m_out(out)
    {
        for (Requester& r : requesters) {
            m_threads.emplace_back([&, server] {
                while (!m_stopped.load() && OrnSucceeded(SendOne(r, server, m_out))) {
                }
            });
        }
    }
    ~Flow() { Stop(); }
    // Bounded, should the channel have stopped answering.
    bool WaitForAnswers(int n)
    {
        const auto flowing = std::chrono::steady_clock::now() + 30s;
        while (m_out.answered.load() < n && std::chrono::steady_clock::now() < flowing) {
            std::this_thread::yield();
        }
        return m_out.answered.load() >= n;
    }
    void Stop()
    {
        m_stopped = true;
        for (auto& t : m_threads) {
            t.join();
        }
        m_threads.clear();
    }

private:
    Outcomes& m_out;
    std::atomic<bool> m_stopped{false};
    std::vector<std::thread> m_threads;
};

// The broker, the plug-in's endpoint serving the news check, and a
// dispatcher for requesters that play the peers.
class HostChannelLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bed.started, 0);
        StartServer();
        ASSERT_EQ(bed.loader->CreateObject({u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher},
                                           reinterpret_cast<void**>(dispatcher.Put())),
                  rc::Ok);
    }
    void TearDown() override
    {
        // Everything goes away without waiting for a broker that is gone.
        requesters.clear();
        dispatcher = nullptr;
        StopServer();
        CQMessagePeerMonitor::SetAckWaitForTesting(nullptr);
    }

    void AddRequesters(int n)
    {
        requesters.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(dispatcher->OpenChannel(requesters[i].channel.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
            ASSERT_EQ(CQRequestRoutingClient::CreateWithOptions(requesters[i].client.Put(),
                                                                requesters[i].channel.Get(), dispatcher.Get(),
                                                                nullptr, 100 + i),
                      rc::Ok);
        }
    }

    // The plug-in's start as it reaches its endpoint: connected, with a
    // component's request handler.
    void StartServer()
    {
        server = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
        ASSERT_EQ(server->Connect(300, kChannelId, 1), rc::Ok);
        sink = new ServingSink(server, nullptr);
        ASSERT_EQ(sink->SubscribeRequest(QevMsgCheckNews), rc::Ok);
        serverId = *server->GetConnectionId();
    }
    // The plug-in's stop as it reaches its endpoint: the components
    // unsubscribe, then the endpoint is released. How long that took.
    std::chrono::steady_clock::duration StopServer()
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (sink != nullptr) {
            sink->UnsubscribeAll();
            delete std::exchange(sink, nullptr);
        }
        if (server != nullptr) {
            std::exchange(server, nullptr)->Release();
        }
        return std::chrono::steady_clock::now() - t0;
    }

    BrokerTestBed bed;
    CQMessageDispatchClient* server = nullptr;
    ServingSink* sink = nullptr;
    GUID serverId{};
    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    std::vector<Requester> requesters;
};

// 256 requesters (one test, so that they are set up once): all at once,
// then while the plug-in stops, then, with the plug-in started again, while
// the host's broker stops.
TEST_F(HostChannelLoad, ManyRequestersOneServerThenThePluginAndTheHostStopUnderLoad)
{
    AddRequesters(kRequesters);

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
    EXPECT_EQ(first.unreached.load(), 0);
    EXPECT_EQ(first.falseSuccess.load(), 0);

    // Phase 2: requests keep coming while the plug-in stops: the stop ends
    // within 2 s whatever its delivery threads are doing (answering, waiting
    // for the requesters' acknowledgments). The stop comes while requests
    // are flowing: once a quarter of the requesters have had an answer.
    {
        SCOPED_TRACE("the plug-in stops");
        Outcomes second;
        Flow flow(requesters, serverId, second);
        EXPECT_TRUE(flow.WaitForAnswers(kRequesters / 4)) << "the server stopped answering";
        const auto stopTook = StopServer();
        flow.Stop();
        std::printf("phase two: the plug-in stopped in %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
        EXPECT_LT(stopTook, kStopUnderLoadBound);
        EXPECT_EQ(second.falseSuccess.load(), 0);
        EXPECT_EQ(second.timedOut.load(), 0) << "a request neither answered nor failed at once";
    }

    // Phase 3: the plug-in starts again, and requests keep coming while the
    // host's broker stops.
    StartServer();
    {
        SCOPED_TRACE("the broker stops");
        Outcomes third;
        Flow flow(requesters, serverId, third);
        EXPECT_TRUE(flow.WaitForAnswers(kRequesters / 4)) << "the server stopped answering";
        const auto t0 = std::chrono::steady_clock::now();
        bed.broker->Stop();
        const auto stopTook = std::chrono::steady_clock::now() - t0;
        flow.Stop();
        std::printf("phase three: the broker stopped in %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
        EXPECT_LT(stopTook, kStopUnderLoadBound);
        EXPECT_EQ(third.falseSuccess.load(), 0);
        EXPECT_EQ(third.unreached.load(), 0) << "the server was there until the broker stopped";
        EXPECT_EQ(third.timedOut.load(), 0) << "a request neither answered nor failed at once";
    }
}

// Records the answering side's waits for an acknowledgment and makes them
// far longer than a stop may take: only the stop can end them in time.
struct LongAckWait {
    static inline CQMsgEvent started{true, false};
    static OrnCode Wait(CQMsgEvent& acknowledged, std::uint32_t)
    {
        started.Set();
        return acknowledged.Wait(30000);
    }
};

class ReplySink final : public ornmsg::IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes*) override { got.Set(); }
    CQMsgEvent got{true, false};
};

// A requester reads its answer and never acknowledges it, and keeps
// listening on its reply address: the answering thread waits for the
// acknowledgment, and the plug-in's stop ends that wait instead of waiting
// for it to run out.
TEST_F(HostChannelLoad, ThePluginStopsWithin2sWhileAnAnswerWaitsForItsAcknowledgment)
{
    LongAckWait::started.Reset();
    CQMessagePeerMonitor::SetAckWaitForTesting(&LongAckWait::Wait);
    OrnPtr<ornmsg::IOrnMsgChannel> mute;
    ASSERT_EQ(dispatcher->OpenChannel(mute.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
    ReplySink replies;
    OrnPtr<ornmsg::IOrnMsgHandle> listen;
    ASSERT_EQ(mute->Listen(7, &replies, listen.Put(), 5000, nullptr), 0);
    SendRawRequest(mute.Get(), QevMsgCheckNews, 7);
    ASSERT_EQ(replies.got.Wait(10000), rc::Ok);
    ASSERT_EQ(LongAckWait::started.Wait(10000), rc::Ok);
    EXPECT_LT(StopServer(), 2s);
}

} // namespace
