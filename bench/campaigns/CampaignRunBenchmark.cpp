// One evaluation run of the campaign engine over 1000 campaigns with ten
// constraints each (facts from the document, values from the framework's
// stores, the clock), beside the JSON read of the same document, the floor
// that every run pays. Goal: a run in at most 20 ms.
#include "campaigns/CQCampaignEngine.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace camptest;

// stateReads: three of the ten constraints read the framework's stores
// ("cookie", "repeat_count", "repeat_interval"); without them, three more
// document facts take their places.
std::string MakeDocument(int campaigns, bool stateReads)
{
    const std::string last = stateReads ? R"(
              "cookie": {"name": "segment", "expr": {"in": [0, 1, 2]}},
              "repeat_count": 5,
              "repeat_interval": 60}})"
                                         : R"(
              "device_count": {"platform": "win", "expr": {"max": 5}},
              "is_installing": {"expr": {"is": false}},
              "minutes_after_lic_type_change": {"product": "xyz", "expr": {"min": 0}}}})";
    std::string text = R"({"version": "1", "campaigns": [)";
    for (int i = 0; i < campaigns; ++i) {
        const std::string id = "campaign-" + std::to_string(i);
        const std::string target = "target-" + std::to_string(i % 50);
        text += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id + R"(", "application": "qev", "target": {"name": ")" +
                target + R"(", "title": "Title )" + id + R"("}, "actions": [{"id": "open", "label": "Open"}],
            "group": {"priority": )" + std::to_string(100 + i % 700) + R"(, "targets": ["target-1", "target-2"]},
            "constraints": {
              "installed": {"product": "abc", "expr": {"is": true}},
              "license": {"product": "abc", "expr": {"in": ["trial", "paid"]}},
              "qev_connection": {"expr": {"not": "admin"}},
              "product_count": {"expr": {"min": 1, "max": 10}},
              "date": {"expr": {"min": "2025-01-01", "max": "2030-01-01T00:00:00Z"}},
              "build": {"product": "abc", "expr": {"is": 0}},
              "expiration": [{"product": "abc", "expr": {"min": -30}}],)" + last;
    }
    return text + "]}";
}

struct Bed {
    Bed()
    {
        storage.Set({"qev/devices/local/apps/abc/id/abc", "qev/devices/local/apps/xyz/id/xyz",
                     "qev/devices/local/apps/abc/components/components/license/license/static_data/static_data/"
                     "licType/trial",
                     "qev/devices/local/apps/abc/components/components/license/license/static_data/static_data/"
                     "daysToExpire/12"});
        Use(true);
        engine = new CQCampaignEngine(loader, nullptr, endpoint, &storage, host, &factory);
        if (OrnFailed(engine->Init())) {
            std::fprintf(stderr, "engine Init failed\n");
            std::abort();
        }
        // Stopped: the notice of each document written below would otherwise
        // start a run of its own on the framework's delivery thread, beside
        // the timed ones. The runs below are called directly.
        if (OrnFailed(engine->Stop())) {
            std::fprintf(stderr, "engine Stop failed\n");
            std::abort();
        }
    }
    void Use(bool stateReads)
    {
        document = MakeDocument(1000, stateReads);
        WriteCampaignsDocument(machine.Root(), document);
    }
    ~Bed()
    {
        engine->Release();
        endpoint->Release();
        host->Release();
        loader->Release();
    }
    ScratchMachine machine;
    CQComponentLoader* loader = MakeLoader();
    TestDataStorage storage;
    RecordingEndpoint* endpoint = new RecordingEndpoint;
    FakeHostContext* host = new FakeHostContext;
    TestEngineFactory factory;
    CQCampaignEngine* engine = nullptr;
    std::string document;
};

Bed& TheBed()
{
    static Bed bed;
    return bed;
}

void BM_EvaluationRun1000x10(benchmark::State& state)
{
    Bed& bed = TheBed();
    bed.Use(state.range(0) != 0);
    for (auto _ : state) {
        std::uint64_t next = 0;
        if (OrnFailed(bed.engine->EvaluateForEvent(0, next))) {
            state.SkipWithError("run failed");
            break;
        }
    }
    // Read once afterwards: reading the test storage's whole document is
    // no part of a run.
    state.counters["published"] = static_cast<double>(bed.storage.Published().size());
}
BENCHMARK(BM_EvaluationRun1000x10)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A run right after the document was replaced by another text (the same
// campaigns, version "1" or "01" in turn): the run reads, converts and
// parses the document again, as the first run after each delivery does.
void BM_EvaluationRunAfterDocumentChange(benchmark::State& state)
{
    Bed& bed = TheBed();
    std::string texts[2] = {MakeDocument(1000, true), MakeDocument(1000, true)};
    texts[1].replace(texts[1].find("\"1\""), 3, "\"01\"");
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        turn ^= 1;
        WriteCampaignsDocument(bed.machine.Root(), texts[turn]);
        state.ResumeTiming();
        std::uint64_t next = 0;
        if (OrnFailed(bed.engine->EvaluateForEvent(0, next))) {
            state.SkipWithError("run failed");
            break;
        }
    }
    state.counters["published"] = static_cast<double>(bed.storage.Published().size());
}
BENCHMARK(BM_EvaluationRunAfterDocumentChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JsonReadOfTheSameDocument(benchmark::State& state)
{
    TheBed().Use(true);
    const std::u16string text = Wide(TheBed().document);
    for (auto _ : state) {
        CQJsonValue value;
        benchmark::DoNotOptimize(ParseJson(value, text));
    }
}
BENCHMARK(BM_JsonReadOfTheSameDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio, measured once more outside the framework's loop.
    Bed& bed = TheBed();
    bed.Use(true);
    const int rounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::uint64_t next = 0;
        (void)bed.engine->EvaluateForEvent(0, next);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const std::u16string text = Wide(bed.document);
    for (int i = 0; i < rounds; ++i) {
        CQJsonValue value;
        (void)ParseJson(value, text);
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double run = std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
    const double read = std::chrono::duration<double, std::milli>(t2 - t1).count() / rounds;
    std::printf("run %.2f ms, JSON read %.2f ms, ratio %.1f, goal 20 ms: %s\n", run, read, run / read,
                run <= 20.0 ? "met" : "missed");
    benchmark::Shutdown();
    return 0;
}
