// JSON and text conversion against the libraries a caller would otherwise
// pick: ours (UTF-8 through the codec into the UTF-16 reader, and back),
// nlohmann-json and RapidJSON (DOM with its default pool allocator), on one
// generated 10 MB account document. Before anything is timed, the three
// parsed trees and the three written texts are checked to hold the same
// document; the run stops when they do not. Each case runs 10 rounds; the
// table at the end gives the medians, our time as a ratio of each library's
// against the goals, and the heap held by each parsed tree (glibc's count of
// bytes in use).
//
// Goals: UTF-8 -> tree at most 0.7x nlohmann-json and 2.5x RapidJSON;
// tree -> UTF-8 at most 0.6x and 2x; the parsed tree's heap at most
// nlohmann-json's; the codec at 1.5 GB/s or more. They hold in the default
// order of cases and with --benchmark_enable_random_interleaving=true alike:
// no case leaves the heap in a state that another case pays for (see
// TreeMemory).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AccountDocument.h"
#include "CommonTree.h"
#include "base/strings/OrnWideString.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"
#include "platform/sys/OrnUtfCodec.h"

namespace {

const std::string& Document()
{
    static const std::string text = jsonbench::MakeAccountDocument(10u << 20);
    return text;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void Fail(benchmark::State& state, const char* what)
{
    state.SkipWithError(what);
}

// The work of each library, the same for the timed cases and the check.
bool ParseQev(const std::string& utf8, CQJsonValue& out)
{
    const std::u16string text = orn::utf::Utf8ToUtf16(utf8);
    return OrnSucceeded(ParseJson(out, text));
}

bool ParseRapidJson(const std::string& utf8, rapidjson::Document& out)
{
    out.Parse(utf8.data(), utf8.size());
    return !out.HasParseError();
}

bool WriteQevUtf8(const CQJsonValue& value, std::string& out)
{
    std::u16string text;
    if (OrnFailed(WriteJson(text, value))) {
        return false;
    }
    out = orn::utf::Utf16ToUtf8(text);
    return true;
}

void WriteRapidJson(const rapidjson::Document& value, rapidjson::StringBuffer& out)
{
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    value.Accept(writer);
}

// --- UTF-8 bytes to tree ---------------------------------------------------

void ParseUtf8_Qev(benchmark::State& state)
{
    for (auto _ : state) {
        auto value = std::make_unique<CQJsonValue>();
        if (!ParseQev(Document(), *value)) {
            return Fail(state, "parse failed");
        }
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

void ParseUtf8_Nlohmann(benchmark::State& state)
{
    for (auto _ : state) {
        auto value = std::make_unique<nlohmann::json>(nlohmann::json::parse(Document()));
        benchmark::DoNotOptimize(value.get());
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

void ParseUtf8_RapidJson(benchmark::State& state)
{
    for (auto _ : state) {
        auto value = std::make_unique<rapidjson::Document>();
        if (!ParseRapidJson(Document(), *value)) {
            return Fail(state, "parse failed");
        }
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

// --- tree to text ----------------------------------------------------------

void WriteWide_Qev(benchmark::State& state)
{
    CQJsonValue value;
    if (!ParseQev(Document(), value)) {
        return Fail(state, "parse failed");
    }
    for (auto _ : state) {
        OrnWideString out;
        if (OrnFailed(WriteJson(out, value))) {
            return Fail(state, "write failed");
        }
        benchmark::DoNotOptimize(out.Data());
    }
}

void WriteUtf8_Qev(benchmark::State& state)
{
    CQJsonValue value;
    if (!ParseQev(Document(), value)) {
        return Fail(state, "parse failed");
    }
    for (auto _ : state) {
        std::string out;
        if (!WriteQevUtf8(value, out)) {
            return Fail(state, "write failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void WriteUtf8_Nlohmann(benchmark::State& state)
{
    const nlohmann::json value = nlohmann::json::parse(Document());
    for (auto _ : state) {
        std::string out = value.dump();
        benchmark::DoNotOptimize(out.data());
    }
}

void WriteUtf8_RapidJson(benchmark::State& state)
{
    rapidjson::Document value;
    if (!ParseRapidJson(Document(), value)) {
        return Fail(state, "parse failed");
    }
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        WriteRapidJson(value, buffer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

// --- memory of the parsed tree ---------------------------------------------

// The count of bytes in use needs no trimmed heap. A trimmed one (this case
// used to trim) hands the next case fresh pages to fault in, so that in
// interleaved order the case after this one paid for it, the more the more
// memory it touches.
template <class Parse>
void TreeMemory(benchmark::State& state, Parse parse)
{
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        auto tree = parse();
        const std::size_t held = HeapInUse() - before;
        state.counters["tree_MB"] = static_cast<double>(held) / 1e6;
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}

void TreeMemory_Qev(benchmark::State& state)
{
    TreeMemory(state, [] {
        auto value = std::make_unique<CQJsonValue>();
        ParseQev(Document(), *value);
        return value;
    });
}

void TreeMemory_Nlohmann(benchmark::State& state)
{
    TreeMemory(state, [] { return std::make_unique<nlohmann::json>(nlohmann::json::parse(Document())); });
}

void TreeMemory_RapidJson(benchmark::State& state)
{
    TreeMemory(state, [] {
        auto value = std::make_unique<rapidjson::Document>();
        ParseRapidJson(Document(), *value);
        return value;
    });
}

// --- the codec on the (mostly ASCII) document text --------------------------

void Codec_Utf8ToUtf16(benchmark::State& state)
{
    for (auto _ : state) {
        std::u16string out = orn::utf::Utf8ToUtf16(Document());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

void Codec_Utf16ToUtf8(benchmark::State& state)
{
    const std::u16string wide = orn::utf::Utf8ToUtf16(Document());
    for (auto _ : state) {
        std::string out = orn::utf::Utf16ToUtf8(wide);
        benchmark::DoNotOptimize(out.data());
    }
    // Counted in UTF-8 bytes, as in the other direction.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

// The same on the document cut into pieces of about 64 KiB (cut before an
// ASCII byte, so every piece is whole text), the size of a typical reply or
// payload: the conversion itself, without the page faults of a fresh 10 MB
// output that dominate the runs above.
std::vector<std::string_view> Pieces()
{
    std::vector<std::string_view> pieces;
    const std::string& text = Document();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + 64 * 1024);
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
            ++end;
        }
        pieces.push_back(std::string_view(text).substr(start, end - start));
        start = end;
    }
    return pieces;
}

void Codec_Utf8ToUtf16_64KiB(benchmark::State& state)
{
    const std::vector<std::string_view> pieces = Pieces();
    for (auto _ : state) {
        for (std::string_view piece : pieces) {
            std::u16string out = orn::utf::Utf8ToUtf16(piece);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

void Codec_Utf16ToUtf8_64KiB(benchmark::State& state)
{
    std::vector<std::u16string> pieces;
    for (std::string_view piece : Pieces()) {
        pieces.push_back(orn::utf::Utf8ToUtf16(piece));
    }
    for (auto _ : state) {
        for (const std::u16string& piece : pieces) {
            std::string out = orn::utf::Utf16ToUtf8(piece);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}

// Keeps the median of every case for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Median {
        double milliseconds = 0;
        double treeMegabytes = -1;
        double bytesPerSecond = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "median") {
                continue;
            }
            Median& median = m_medians[run.run_name.function_name];
            median.milliseconds = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto tree = run.counters.find("tree_MB");
            if (tree != run.counters.end()) {
                median.treeMegabytes = tree->second.value;
            }
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) {
                median.bytesPerSecond = bytes->second.value;
            }
        }
    }

    void PrintTable() const
    {
        std::printf("\ndocument: %.2f MB of UTF-8\n", static_cast<double>(Document().size()) / 1e6);
        std::printf("%-24s %10s %14s %14s %10s %10s  %s\n", "work (median of 10)", "qev ms", "nlohmann ms",
                    "rapidjson ms", "qev/nl", "qev/rj", "goal");
        Row("UTF-8 -> tree", Get("ParseUtf8_Qev").milliseconds, "ParseUtf8", 0.7, 2.5);
        Row("tree -> UTF-8", Get("WriteUtf8_Qev").milliseconds, "WriteUtf8", 0.6, 2.0);
        Row("tree -> OrnWideString", Get("WriteWide_Qev").milliseconds, "WriteUtf8", 0, 0);
        const double qevTree = Get("TreeMemory_Qev").treeMegabytes;
        const double nlTree = Get("TreeMemory_Nlohmann").treeMegabytes;
        const double rjTree = Get("TreeMemory_RapidJson").treeMegabytes;
        std::printf("%-24s %10.1f %14.1f %14.1f %10.2f %10.2f  <= 1 / -: %s\n", "parsed tree, MB", qevTree, nlTree,
                    rjTree, qevTree / nlTree, qevTree / rjTree,
                    qevTree <= 0 || nlTree <= 0 ? "not run" : qevTree <= nlTree ? "met" : "NOT MET");
        const double codec[4] = {Get("Codec_Utf8ToUtf16").bytesPerSecond / 1e9,
                                 Get("Codec_Utf16ToUtf8").bytesPerSecond / 1e9,
                                 Get("Codec_Utf8ToUtf16_64KiB").bytesPerSecond / 1e9,
                                 Get("Codec_Utf16ToUtf8_64KiB").bytesPerSecond / 1e9};
        const double slowest = *std::min_element(std::begin(codec), std::end(codec));
        std::printf("codec, GB/s of UTF-8     UTF-8 -> UTF-16  UTF-16 -> UTF-8  goal >= 1.5: %s\n",
                    slowest <= 0 ? "not run" : slowest >= 1.5 ? "met" : "NOT MET");
        std::printf("  whole 10 MB document  %15.2f  %15.2f\n", codec[0], codec[1]);
        std::printf("  64 KiB pieces         %15.2f  %15.2f\n", codec[2], codec[3]);
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) == 3) {
            std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        }
    }

private:
    Median Get(const std::string& name) const
    {
        auto found = m_medians.find(name);
        return found != m_medians.end() ? found->second : Median{};
    }

    // Our time against the libraries' for the same work; a goal of 0 is
    // none.
    void Row(const char* label, double qev, const std::string& work, double goalNl, double goalRj) const
    {
        const double nl = Get(work + "_Nlohmann").milliseconds;
        const double rj = Get(work + "_RapidJson").milliseconds;
        std::printf("%-24s %10.1f %14.1f %14.1f %10.2f %10.2f", label, qev, nl, rj, qev / nl, qev / rj);
        if (goalNl > 0) {
            const bool ran = qev > 0 && nl > 0 && rj > 0;
            std::printf("  <= %.1f / <= %.1f: %s", goalNl, goalRj,
                        !ran ? "not run" : qev <= goalNl * nl && qev <= goalRj * rj ? "met" : "NOT MET");
        }
        std::printf("\n");
    }

    std::map<std::string, Median> m_medians;
};

} // namespace

#define QEV_JSON_BENCH(name)                                                                                    \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)

QEV_JSON_BENCH(ParseUtf8_Qev);
QEV_JSON_BENCH(ParseUtf8_Nlohmann);
QEV_JSON_BENCH(ParseUtf8_RapidJson);
QEV_JSON_BENCH(WriteWide_Qev);
QEV_JSON_BENCH(WriteUtf8_Qev);
QEV_JSON_BENCH(WriteUtf8_Nlohmann);
QEV_JSON_BENCH(WriteUtf8_RapidJson);
QEV_JSON_BENCH(TreeMemory_Qev);
QEV_JSON_BENCH(TreeMemory_Nlohmann);
QEV_JSON_BENCH(TreeMemory_RapidJson);
QEV_JSON_BENCH(Codec_Utf8ToUtf16);
QEV_JSON_BENCH(Codec_Utf16ToUtf8);
QEV_JSON_BENCH(Codec_Utf8ToUtf16_64KiB);
QEV_JSON_BENCH(Codec_Utf16ToUtf8_64KiB);

// --- the three libraries agree before anything is timed ----------------------

namespace {

bool Agree(const char* what, const nlohmann::json& reference, const nlohmann::json& tree)
{
    if (tree == reference) {
        return true;
    }
    const nlohmann::json patch = nlohmann::json::diff(reference, tree);
    std::fprintf(stderr, "%s differs from nlohmann-json's reading, first at %s\n", what,
                 patch.empty() ? "?" : patch[0].dump().c_str());
    return false;
}

// The parsed trees hold the same document, and each library's written text
// reads back as it; our UTF-8 and UTF-16 outputs are the same text.
bool OutputsAgree()
{
    const nlohmann::json reference = nlohmann::json::parse(Document());
    CQJsonValue qev;
    rapidjson::Document rapid;
    if (!ParseQev(Document(), qev) || !ParseRapidJson(Document(), rapid)) {
        std::fprintf(stderr, "the document does not parse\n");
        return false;
    }
    bool same = Agree("our tree", reference, jsonbench::CommonTree(qev)) &&
                Agree("RapidJSON's tree", reference, jsonbench::CommonTree(rapid));
    std::string qevText;
    OrnWideString qevWide;
    if (!WriteQevUtf8(qev, qevText) || OrnFailed(WriteJson(qevWide, qev))) {
        std::fprintf(stderr, "our writer failed\n");
        return false;
    }
    rapidjson::StringBuffer rapidText;
    WriteRapidJson(rapid, rapidText);
    same = same && Agree("our text", reference, nlohmann::json::parse(qevText)) &&
           Agree("nlohmann-json's text", reference, nlohmann::json::parse(reference.dump())) &&
           Agree("RapidJSON's text", reference,
                 nlohmann::json::parse(std::string_view(rapidText.GetString(), rapidText.GetSize())));
    if (same && orn::utf::Utf16ToUtf8(std::u16string_view(qevWide.Data(), qevWide.Length())) != qevText) {
        std::fprintf(stderr, "our OrnWideString text differs from our UTF-8 text\n");
        same = false;
    }
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Also makes the document, which the first timed round would pay for.
    if (!OutputsAgree()) {
        return 1;
    }
    std::printf("the three libraries read and write the same document\n");
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
