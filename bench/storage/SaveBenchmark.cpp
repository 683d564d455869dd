// Saving a 50 MB document the way the data storage does (serialise under
// the document's lock, scramble, write a temporary file, fsync, rename,
// fsync the folder) against writing the same number of bytes to a file with
// one write and fsync. Prints the ratio; the goal is at most 2x.
#include <benchmark/benchmark.h>

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"
#include "document/CQDocStore.h"
#include "platform/machine/MachineRoot.h"
#include "storage/CQChangeKind.h"
#include "storage/CQDataFileStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kEntries = 25000;
constexpr std::size_t kValueUnits = 1000; // about 2 KB per entry

std::string g_root;
CQDocStore* g_store = nullptr;
std::size_t g_documentBytes = 0;
std::map<std::string, double> g_seconds;

void BuildDocument()
{
    g_store = new CQDocStore();
    CQDataNode qev;
    CQDataNode& list = qev.children[u"list"];
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::u16string key = u"e";
        for (const char c : std::to_string(i)) {
            key += static_cast<char16_t>(c);
        }
        CQDataNode& entry = list.children[key];
        std::u16string value(kValueUnits, static_cast<char16_t>(u'a' + i % 26));
        entry.children[u"value"].children[value];
    }
    CQDocNodeRef child;
    CQDocNode::Create(child);
    CQDocNode::CopyChildrenFromDataNode(child, qev);
    CQDocNode::SetChild(g_store->root, u"qev", child);
    OrnMemoryStream probe;
    CQDocSerializer serializer;
    serializer.Save(probe, *g_store);
    g_documentBytes = probe.Size();
}

void BM_StorageSave(benchmark::State& state)
{
    CQDocSerializer serializer;
    CQDataFileStore files(nullptr);
    for (auto _ : state) {
        // As the data storage does: the buffer sized by the last save.
        OrnMemoryStream stream;
        stream.Prepare(g_documentBytes + g_documentBytes / 8, 0);
        if (OrnFailed(serializer.Save(stream, *g_store))) {
            state.SkipWithError("serialise failed");
            break;
        }
        if (OrnFailed(files.WriteBytes(u"DataStorage", stream.Data(), stream.Size()))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_documentBytes));
}

void BM_PlainWriteFsync(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes(g_documentBytes, 0x5A);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_documentBytes));
}

BENCHMARK(BM_StorageSave)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Keeps each benchmark's mean time per iteration for the ratio.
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

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/qev-save-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    g_root = folder;
    machine::SetMachineRootForTesting(g_root);
    BuildDocument();
    std::printf("document: %zu entries, %.1f MB serialised\n", kEntries, g_documentBytes / 1e6);
    {
        // Where a save's time goes: the snapshot under the lock alone.
        CQDocSerializer serializer;
        const auto start = std::chrono::steady_clock::now();
        OrnMemoryStream stream;
        serializer.Save(stream, *g_store);
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("serialise alone: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(took).count());
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double save = g_seconds["BM_StorageSave/min_time:3.000/real_time"];
    const double plain = g_seconds["BM_PlainWriteFsync/min_time:3.000/real_time"];
    if (save > 0 && plain > 0) {
        std::printf("save / plain write+fsync = %.2f (goal: at most 2.00)\n", save / plain);
    }
    delete g_store;
    machine::SetMachineRootForTesting("");
    std::system(("rm -rf '" + g_root + "'").c_str());
    benchmark::Shutdown();
    return 0;
}
