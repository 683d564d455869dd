// The campaign engine's own run, end to end, over documents of 1,000 and
// 10,000 campaigns: what request 12423 runs (the engine's lock, the free
// values mirrored into the document, every campaign evaluated against its
// ten constraints, the winners selected, the list written through the data
// storage, whose change distributor sends the change record to host peer
// 100 as request 12301, notification 11301 to peer 100, the next run
// armed). The channel is real: a broker in this process, the module's
// endpoint, and a second endpoint that plays peer 100 and answers 12301.
//
// Campaigns share their target by twos (half as many targets as campaigns)
// and each names the next target in its group, so about half of them win
// and a quarter are suppressed: thousands of records are published.
//
// Cases:
//  - SteadyRun/N/S: a run over a document the engine has read before (S=1:
//    three constraints read the framework's stores, S=0: document facts
//    instead);
//  - RunAfterDocumentChange/N: the framework's document is replaced by one
//    whose campaigns carry other ids, and the run that the engine starts on
//    the framework's notice is timed from the replacement to the run's end
//    (the next run armed): the document read, parsed and every record
//    published anew;
//  - JsonRead/N: reading the same document as JSON, the floor of a run
//    after a change.
// Goals: a run over 1,000 campaigns within 20 ms, over 10,000 within 50 ms.
// The summary (left out with --no_summary) measures both sizes once more:
// medians of steady runs (wall and CPU time of the process) and of runs
// after a change, with the JSON read beside them, the peak memory and the
// load average, as the machine may be shared. Run with:
//   build/bench/bench/campaigns/campaigns_run_bench
// --dump_published=FILE writes, for each size of the summary, the "ocm"
// object that its runs left in the document (a steady run's and a changed
// document's), so that two builds of the engine can be compared.
#include "base/components/OrnNamedObjectRegistry.h"
#include "campaigns/CQCampaignEngine.h"
#include "messaging/CQHostMessages.h"
#include "messaging/CQHostProxies.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageHub.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "storage/CQDataChangeDistributor.h"
#include "storage/CQDataStorage.h"
#include "tests/campaigns/CampaignTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace camptest;
using Clock = std::chrono::steady_clock;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

// stateReads: three of the ten constraints read the framework's stores
// ("cookie", "repeat_count", "repeat_interval"); without them, three more
// document facts take their places. `tag` goes into every campaign id.
std::string MakeDocument(int campaigns, bool stateReads, const std::string& tag)
{
    const std::string last = stateReads ? R"("cookie":{"name":"segment","expr":{"in":[0,1,2]}},)"
                                          R"("repeat_count":5,"repeat_interval":60}})"
                                        : R"("device_count":{"platform":"win","expr":{"max":5}},)"
                                          R"("is_installing":{"expr":{"is":false}},)"
                                          R"("minutes_after_lic_type_change":{"product":"xyz","expr":{"min":0}}}})";
    std::string text = R"({"version":"1","campaigns":[)";
    for (int i = 0; i < campaigns; ++i) {
        const std::string id = "campaign-" + tag + std::to_string(i);
        text += std::string(i == 0 ? "" : ",") + R"({"id":")" + id + R"(","application":"qev","target":{"name":"target-)" +
                std::to_string(i / 2) + R"(","title":"Title )" + id +
                R"("},"actions":[{"id":"open","label":"Open"}],"group":{"priority":)" +
                std::to_string(100 + (i * 7919) % 700) + R"(,"targets":["target-)" + std::to_string(i / 2 + 1) +
                R"("]},"constraints":{"installed":{"product":"abc","expr":{"is":true}},)"
                R"("license":{"product":"abc","expr":{"in":["trial","paid"]}},)"
                R"("qev_connection":{"expr":{"not":"admin"}},"product_count":{"expr":{"min":1,"max":10}},)"
                R"("date":{"expr":{"min":"2025-01-01","max":"2030-01-01T00:00:00Z"}},)"
                R"("build":{"product":"abc","expr":{"is":0}},"expiration":[{"product":"abc","expr":{"min":-30}}],)" +
                last;
    }
    return text + "]}";
}

// Host peer 100: answers the change records and counts notification 11301.
class Peer100 final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnRequest12301(const CQMsgPayloadBlob&, const GUID&, CQMsgPayloadEmpty&) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_records;
        return rc::Ok;
    }
    OrnCode OnCampaignsReadyNotification(const CQMsgPayloadEmpty&, const GUID&) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_ready;
        return rc::Ok;
    }
    int Ready()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ready;
    }
    int Records()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
private:
    std::mutex m_lock;
    int m_ready = 0;
    int m_records = 0;
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::abort();
}

// The machine, the channel, the data storage and the started engine, once
// per process (the machine root and the framework's modules are the
// process's); the document is replaced to change sizes.
struct Bed {
    Bed()
    {
        if (broker.Start() != 0 || CreateComponentLoader(&loader) != rc::Ok) {
            Fail("broker");
        }
        module = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        peer = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        if (module->Connect(8888, kChannelId, 1) != rc::Ok || peer->Connect(100, GUID{}, 0) != rc::Ok) {
            Fail("connect");
        }
        peerSink = std::make_unique<Peer100>(peer, nullptr);
        // Listening on client id 100 makes this connection host peer 100.
        if (peerSink->SubscribeNotification(100) != rc::Ok ||
            peerSink->SubscribeNotification(QevMsgCampaignsReady) != rc::Ok ||
            peerSink->SubscribeRequest(QevMsgRequest12301) != rc::Ok) {
            Fail("peer 100");
        }
        peerProxy = new CQHostPeerProxy(module, nullptr);
        broadcast = new CQHostBroadcastProxy(module, nullptr);
        if (CreateNamedObjectRegistry(peerProxy->GetServiceInterface(), nullptr, &registry) != rc::Ok ||
            CQMessageHub::Create(broadcast->GetServiceInterface(), nullptr, &hub) != rc::Ok) {
            Fail("registry and hub");
        }
        distributor = new CQDataChangeDistributor(registry->GetServiceInterface(), hub->GetServiceInterface(), nullptr);
        storage = new CQDataStorage(distributor->GetServiceInterface(), nullptr);
        if (distributor->ConstructionStatus() != rc::Ok || storage->ConstructionStatus() != rc::Ok) {
            Fail("data storage");
        }
        Facts({"qev/devices/local/apps/abc/id/abc", "qev/devices/local/apps/xyz/id/xyz",
               "qev/devices/local/apps/abc/components/components/license/license/static_data/static_data/"
               "licType/trial",
               "qev/devices/local/apps/abc/components/components/license/license/static_data/static_data/"
               "daysToExpire/12",
               "qev/devices/local/cloud_data/cloud_data/state/active",
               "qev/devices/local/cloud_data/cloud_data/platform/win"});
        Prepare(1000, true, "a");
        Replace();
        engine = new CQCampaignEngine(loader, nullptr, module, storage->GetServiceInterface(), host, &factory);
        if (engine->Init() != rc::Ok || engine->Start() != rc::Ok) {
            Fail("engine");
        }
    }
    ~Bed()
    {
        if (engine->Stop() != rc::Ok) {
            Fail("engine stop");
        }
        engine->Release();
        storage->Release();
        distributor->Release();
        hub->Release();
        registry->Release();
        broadcast->Release();
        peerProxy->Release();
        peerSink.reset();
        peer->Release();
        module->Release();
        loader->Release();
        host->Release();
        broker.Stop();
    }
    // Document facts, applied as the storage applies any change: the
    // difference from what the document holds.
    void Facts(const std::vector<std::string>& lines)
    {
        CQDataNode facts = TreeOf(lines);
        // A key with a blank, which the lines above cannot hold.
        CQDataNode* node = &facts;
        for (const char16_t* key : {u"qev", u"devices", u"local", u"apps", u"xyz", u"components", u"components",
                                    u"license", u"license", u"static_data", u"static_data", u"licTypeChangeTime",
                                    u"2025-06-01 10:00:00"}) {
            node = &node->children[key];
            node->type = 2;
        }
        CQStorageOperations operations(storage->GetDocStore(), nullptr, nullptr, nullptr);
        CQDataNode change;
        OrnCode code = operations.Diff(facts, change);
        if (OrnSucceeded(code)) {
            code = storage->ApplyTree(change, {}, nullptr);
        }
        // No application listens on the hub here: the distributor says so
        // (0x6001F647), and the change stands.
        if (OrnFailed(code)) {
            Fail("facts");
        }
    }
    // Writes the framework's next document beside the current one; Replace
    // puts it in place, and the engine runs on the framework's notice.
    void Prepare(int campaigns, bool stateReads, const std::string& tag)
    {
        document = MakeDocument(campaigns, stateReads, tag);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/campaigns.json.tmp", std::ios::binary) << document;
    }
    void Replace() { std::filesystem::rename(folder + "/campaigns.json.tmp", folder + "/campaigns.json"); }
    // The run of request 12423, as its handler makes it.
    bool Run() { return engine->EvaluateNow() == rc::Ok; }
    // Runs ended so far: each run ends by arming the next.
    std::size_t Runs() { return factory.timers.Armed().size(); }
    // The "ocm" object of the document (null when missing); `out` holds it.
    const CQDataNode* Ocm(CQDataNode& out)
    {
        CQDocStore& store = *storage->GetDocStore();
        if (OrnFailed(store.criticalSection.Enter())) {
            return nullptr;
        }
        CQDocNode::ToDataNode(out, store.root);
        store.criticalSection.Leave();
        return TestDataStorage::Find(out, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm", u"ocm"});
    }
    // The records below "campaigns" in the document.
    std::size_t Published()
    {
        CQDataNode out;
        const CQDataNode* ocm = Ocm(out);
        const CQDataNode* node = ocm != nullptr ? TestDataStorage::Find(*ocm, {u"campaigns"}) : nullptr;
        return node != nullptr ? node->children.size() : 0;
    }

    ScratchMachine machine;
    const std::string folder = machine.Root() + "/framework/ravoredurer";
    ornmsg::OrnMsgBroker broker{ornmsg::OrnMsgBroker::Options{}};
    CQComponentLoader* loader = nullptr;
    CQMessageDispatchClient* module = nullptr;
    CQMessageDispatchClient* peer = nullptr;
    std::unique_ptr<Peer100> peerSink;
    CQHostPeerProxy* peerProxy = nullptr;
    CQHostBroadcastProxy* broadcast = nullptr;
    OrnNamedObjectRegistry* registry = nullptr;
    CQMessageHub* hub = nullptr;
    CQDataChangeDistributor* distributor = nullptr;
    CQDataStorage* storage = nullptr;
    FakeHostContext* host = new FakeHostContext;
    // A scripted clock inside the campaigns' dates; arming is recorded, so
    // no timer run comes between the timed ones.
    TestEngineFactory factory;
    CQCampaignEngine* engine = nullptr;
    std::string document;
};

Bed& TheBed()
{
    static Bed bed;
    return bed;
}

// CPU time of the whole process (every thread: the engine's, the channel's,
// peer 100's), in milliseconds: on a busy machine the wall time of a run
// also counts the waits for a processor.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Replaces the document and waits for the end of the run that its notice
// starts; `ms`: the time from the replacement to the run's end.
bool ChangeDocumentAndWait(Bed& bed, int campaigns, bool stateReads, const std::string& tag, double* ms)
{
    bed.Prepare(campaigns, stateReads, tag);
    const std::size_t runs = bed.Runs();
    const auto t0 = Clock::now();
    bed.Replace();
    while (bed.Runs() == runs) {
        if (Clock::now() - t0 > std::chrono::seconds(60)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (ms != nullptr) {
        *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    return true;
}

void BM_SteadyRun(benchmark::State& state)
{
    Bed& bed = TheBed();
    if (!ChangeDocumentAndWait(bed, static_cast<int>(state.range(0)), state.range(1) != 0, "s", nullptr)) {
        state.SkipWithError("no run");
        return;
    }
    const int ready = bed.peerSink->Ready();
    const double cpu = ProcessCpuMs();
    for (auto _ : state) {
        if (!bed.Run()) {
            state.SkipWithError("run failed");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["process cpu ms"] = (ProcessCpuMs() - cpu) / runs;
    state.counters["published"] = static_cast<double>(bed.Published());
    state.counters["11301 per run"] = static_cast<double>(bed.peerSink->Ready() - ready) / runs;
}
BENCHMARK(BM_SteadyRun)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_RunAfterDocumentChange(benchmark::State& state)
{
    Bed& bed = TheBed();
    int turn = 0;
    // A first change to this size, untimed: the runs timed are those of a
    // machine that has run documents of that size before.
    if (!ChangeDocumentAndWait(bed, static_cast<int>(state.range(0)), true, "w", nullptr)) {
        state.SkipWithError("no run after the change");
        return;
    }
    const int records = bed.peerSink->Records();
    double cpu = 0;
    for (auto _ : state) {
        double ms = 0;
        turn ^= 1;
        const double before = ProcessCpuMs();
        if (!ChangeDocumentAndWait(bed, static_cast<int>(state.range(0)), true, turn != 0 ? "x" : "y", &ms)) {
            state.SkipWithError("no run after the change");
            break;
        }
        cpu += ProcessCpuMs() - before;
        state.SetIterationTime(ms / 1000.0);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["process cpu ms"] = cpu / runs;
    state.counters["published"] = static_cast<double>(bed.Published());
    state.counters["12301 per run"] = static_cast<double>(bed.peerSink->Records() - records) / runs;
}
BENCHMARK(BM_RunAfterDocumentChange)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_JsonRead(benchmark::State& state)
{
    const std::u16string text = Wide(MakeDocument(static_cast<int>(state.range(0)), true, "j"));
    for (auto _ : state) {
        CQJsonValue value;
        benchmark::DoNotOptimize(ParseJson(value, text));
    }
}
BENCHMARK(BM_JsonRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One line per node: its depth and key, children in the document's order.
void DumpNode(std::FILE* file, const CQDataNode& node, int depth)
{
    for (const auto& [key, child] : node.children) {
        std::fprintf(file, "%d %s\n", depth, Narrow16(key).c_str());
        DumpNode(file, child, depth + 1);
    }
}

void DumpPublished(std::FILE* file, Bed& bed, const char* what, int size)
{
    CQDataNode out;
    const CQDataNode* ocm = bed.Ocm(out);
    std::fprintf(file, "== %s %d\n", what, size);
    if (ocm != nullptr) {
        DumpNode(file, *ocm, 0);
    }
}

template <class F>
double BestOf(int rounds, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bool summary = true;
    std::FILE* dump = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg(argv[i]);
        summary = summary && arg != "--no_summary";
        if (arg.rfind("--dump_published=", 0) == 0) {
            dump = std::fopen(arg.substr(17).c_str(), "w");
            if (dump == nullptr) {
                Fail("dump file");
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    if (!summary) {
        benchmark::Shutdown();
        return 0;
    }
    // The goals, measured once more outside the framework's loop: the
    // median of steady runs, and of runs after a change beside their floor,
    // the JSON read of the document.
    std::printf("\n%-8s %10s %10s %14s %10s %8s %s\n", "size", "steady ms", "cpu ms", "after change", "JSON read",
                "goal", "steady run");
    for (const int size : {1000, 10000}) {
        Bed& bed = TheBed();
        const double goal = size <= 1000 ? 20.0 : 50.0;
        std::vector<double> steady, cpu, changed;
        ChangeDocumentAndWait(bed, size, true, "m", nullptr);
        for (int i = 0; i < 15; ++i) {
            const double before = ProcessCpuMs();
            const auto t0 = Clock::now();
            bed.Run();
            steady.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.push_back(ProcessCpuMs() - before);
        }
        if (dump != nullptr) {
            DumpPublished(dump, bed, "steady", size);
        }
        for (int i = 0; i < 7; ++i) {
            double ms = 0;
            ChangeDocumentAndWait(bed, size, true, i % 2 == 0 ? "p" : "q", &ms);
            changed.push_back(ms);
        }
        if (dump != nullptr) {
            DumpPublished(dump, bed, "changed", size);
        }
        for (std::vector<double>* v : {&steady, &cpu, &changed}) {
            std::sort(v->begin(), v->end());
        }
        const std::u16string text = Wide(bed.document);
        const double read = BestOf(5, [&] {
            CQJsonValue value;
            (void)ParseJson(value, text);
        });
        const double s = steady[steady.size() / 2];
        std::printf("%-8d %10.2f %10.2f %14.2f %10.2f %8.0f %s (published %zu)\n", size, s, cpu[cpu.size() / 2],
                    changed[changed.size() / 2], read, goal, s <= goal ? "met" : "missed", bed.Published());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %ld MB\n", usage.ru_maxrss / 1024);
    std::ifstream load("/proc/loadavg");
    std::string loadavg;
    std::getline(load, loadavg);
    std::printf("load average: %s\n", loadavg.c_str());
    if (dump != nullptr) {
        std::fclose(dump);
    }
    benchmark::Shutdown();
    return 0;
}
