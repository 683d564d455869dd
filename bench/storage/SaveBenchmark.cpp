// Saving a document the way the data storage does (serialise under the
// document's lock, scramble, write a temporary file, fsync, rename, fsync the
// folder) against writing the same number of bytes to a file with one write
// and fsync, and loading it back through the storage's own load (the stored
// file read in place into the live document). Two shapes: 50 MB of 25k
// entries with large values, and about 23.5 MB of about 200k small nodes, as
// a device's and its applications' data mostly are. Prints the ratio per
// shape; the goal is at most 2x.
#include <benchmark/benchmark.h>

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"
#include "document/CQDocStore.h"
#include "platform/machine/MachineRoot.h"
#include "storage/CQDataStorage.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Shape {
    const char* name;
    std::size_t entries;
    std::size_t valueUnits;
    bool small; // entries of a name and a value, else of one large value
};

const Shape kShapes[] = {
    {"large values", 25000, 1000, false}, // about 2 KB per entry
    {"small nodes", 40000, 198, true},    // five nodes per entry
};

std::string g_root;
CQDataStorage* g_storage[std::size(kShapes)] = {};
std::size_t g_documentBytes[std::size(kShapes)] = {};
std::size_t g_nodes[std::size(kShapes)] = {};
std::map<std::string, double> g_seconds;

std::u16string Number(std::size_t i)
{
    std::u16string out;
    for (const char c : std::to_string(i)) {
        out += static_cast<char16_t>(c);
    }
    return out;
}

CQDataNode Scalar(std::u16string text)
{
    CQDataNode node;
    node.children[std::move(text)];
    return node;
}

CQDataNode BuildTree(const Shape& shape, std::size_t& nodes)
{
    CQDataNode qev;
    CQDataNode& list = qev.children[u"list"];
    nodes = 2;
    for (std::size_t i = 0; i < shape.entries; ++i) {
        std::u16string key = u"e";
        key += Number(i);
        CQDataNode& entry = list.children[key];
        std::u16string value(shape.valueUnits, static_cast<char16_t>(u'a' + i % 26));
        if (shape.small) {
            std::u16string name = u"item";
            name += Number(i);
            entry.children[u"name"] = Scalar(std::move(name));
            entry.children[u"value"] = Scalar(std::move(value));
            nodes += 5;
        } else {
            entry.children[u"value"] = Scalar(std::move(value));
            nodes += 3;
        }
    }
    return qev;
}

// A data storage in its own folder below the machine root, holding the shape.
void BuildStorage(std::size_t index)
{
    machine::SetMachineRootForTesting(g_root + "/" + std::to_string(index));
    CQDataStorage* storage = new CQDataStorage(nullptr, nullptr);
    if (OrnFailed(storage->ConstructionStatus())) {
        std::fprintf(stderr, "storage failed: %08x\n", static_cast<unsigned>(storage->ConstructionStatus()));
        std::exit(1);
    }
    CQDocStore& store = *storage->GetDocStore();
    store.criticalSection.Enter();
    CQDocNodeRef child;
    CQDocNode::Create(child);
    CQDocNode::LoadChildrenFromDataNode(child, BuildTree(kShapes[index], g_nodes[index]));
    CQDocNode::SetChild(store.root, u"bench", child);
    store.criticalSection.Leave();
    g_storage[index] = storage;
    OrnMemoryStream probe;
    CQDocSerializer serializer;
    serializer.Save(probe, store);
    g_documentBytes[index] = probe.Size();
}

// The storage's periodic save: serialise, scramble, write, sync, rename.
void BM_StorageSave(benchmark::State& state)
{
    const auto index = static_cast<std::size_t>(state.range(0));
    machine::SetMachineRootForTesting(g_root + "/" + std::to_string(index));
    for (auto _ : state) {
        if (OrnFailed(g_storage[index]->Save())) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_documentBytes[index]));
}

// The storage's load at a start: the stored file read in place into the
// live document, replacing the one it holds.
void BM_StorageLoad(benchmark::State& state)
{
    const auto index = static_cast<std::size_t>(state.range(0));
    machine::SetMachineRootForTesting(g_root + "/" + std::to_string(index));
    for (auto _ : state) {
        if (OrnFailed(g_storage[index]->Load())) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_documentBytes[index]));
}

void BM_PlainWriteFsync(benchmark::State& state)
{
    const auto index = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> bytes(g_documentBytes[index], 0x5A);
    const std::string path = g_root + "/plain.bin";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_documentBytes[index]));
}

BENCHMARK(BM_StorageSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_StorageLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Keeps each benchmark's mean time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                g_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Seconds(const char* benchmark, std::size_t index)
{
    const std::string name = std::string(benchmark) + "/" + std::to_string(index) + "/min_time:3.000/real_time";
    const auto found = g_seconds.find(name);
    return found == g_seconds.end() ? 0 : found->second;
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/qev-save-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    g_root = folder;
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        BuildStorage(i);
        std::printf("shape %zu (%s): %zu entries, %zu nodes, %.1f MB serialised\n", i, kShapes[i].name,
                    kShapes[i].entries, g_nodes[i], g_documentBytes[i] / 1e6);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        const double save = Seconds("BM_StorageSave", i);
        const double plain = Seconds("BM_PlainWriteFsync", i);
        const double load = Seconds("BM_StorageLoad", i);
        if (save > 0 && plain > 0) {
            std::printf("%s: save / plain write+fsync = %.2f (goal: at most 2.00)\n", kShapes[i].name, save / plain);
        }
        if (load > 0) {
            std::printf("%s: load %.1f ms per MB\n", kShapes[i].name, load * 1e3 / (g_documentBytes[i] / 1e6));
        }
    }
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        machine::SetMachineRootForTesting(g_root + "/" + std::to_string(i));
        g_storage[i]->Release(); // saves once more
    }
    machine::SetMachineRootForTesting("");
    std::system(("rm -rf '" + g_root + "'").c_str());
    benchmark::Shutdown();
    return 0;
}
