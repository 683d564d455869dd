// Speed of the host channel, each figure next to the raw floor measured in
// the same run:
//  - RoundTrip: one requester process sends requests one after the other to
//    one server process through the broker; RawPingPong: two processes
//    bounce the same number of bytes over a Unix socket pair. Reported: p50
//    and p99 in microseconds; the summary prints the ratio of the p50s.
//  - Throughput/N: N requester processes send requests as fast as they are
//    answered for a fixed time; reported: requests per second. Every
//    requester connects, has one request answered and keeps sending; the
//    counted time starts once all of them are sending, so the figure is the
//    channel's steady rate with N requesters at work, not the cost of N
//    processes starting and leaving. The summary prints each against the
//    run with 8 requesters.
// Each run also counts what the counted time cost all its processes (the
// broker's, the server's and the requesters'): CPU microseconds and
// voluntary context switches (a thread blocking to be woken) per answered
// request. Those stay comparable on a busy machine, where the rates do not.
// With QEV_BENCH_SPLIT set, each run also prints them for the broker's, the
// server's and the requesters' processes apart.
//
// Every process is forked before the broker's thread starts, so no child
// inherits a lock held by another thread. Run with:
//   build/bench/bench/channel_bench
#include "base/components/CQComponentLoader.h"
#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageSink.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/machine/MachineRoot.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

class ServingSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        reply.flag = true;
        return rc::Ok;
    }
};

bool WriteAll(int fd, const void* p, std::size_t n)
{
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w <= 0) {
            return false;
        }
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* p, std::size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r <= 0) {
            return false;
        }
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A child process: waits for a byte on `go`, runs `body`, writes its result
// to `out`, exits.
template <class Body>
pid_t Fork(int go, int out, Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c = 0;
        if (ReadAll(go, &c, 1)) {
            body(out);
        }
        std::_Exit(0);
    }
    return pid;
}

// The server process: a dispatch client with a sink for the news check,
// made the way the plug-in makes it. It reports its connection id and
// serves until its `stop` pipe closes.
void ServeUntilClosed(int out, int stop)
{
    CQComponentLoader* loader = nullptr;
    if (OrnFailed(CreateComponentLoader(&loader))) {
        return;
    }
    auto* client = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
    GUID id{};
    if (OrnSucceeded(client->Connect(300, kChannelId, 1))) {
        auto* sink = new ServingSink(client, nullptr);
        if (OrnSucceeded(sink->SubscribeRequest(QevMsgCheckNews))) {
            id = *client->GetConnectionId();
        }
        WriteAll(out, &id, sizeof id);
        char c;
        while (::read(stop, &c, 1) > 0) {
        }
        sink->UnsubscribeAll();
        delete sink;
    } else {
        WriteAll(out, &id, sizeof id);
    }
    client->Release();
    loader->Release();
}

struct Requests {
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::vector<double> micros; // per request, when asked for
    double cpuMicros = 0;       // all processes, over the counted time
    double switches = 0;        // voluntary context switches, likewise
};

// CPU time and voluntary context switches of every thread of the processes
// so far, read from /proc.
struct Cost {
    double cpuMicros = 0;
    double switches = 0;
};

Cost CostOf(const std::vector<pid_t>& pids)
{
    Cost c;
    const double tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid);
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command's closing parenthesis: utime is the 12th.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            double utime = 0, stime = 0;
            for (int i = 1; i <= 13 && rest >> field; ++i) {
                if (i == 12) {
                    utime = std::stod(field);
                } else if (i == 13) {
                    stime = std::stod(field);
                }
            }
            c.cpuMicros += (utime + stime) * tick;
        }
        DIR* tasks = ::opendir((dir + "/task").c_str());
        if (tasks == nullptr) {
            continue;
        }
        while (const dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream status(dir + "/task/" + e->d_name + "/status");
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    c.switches += std::stod(line.substr(line.find(':') + 1));
                }
            }
        }
        ::closedir(tasks);
    }
    return c;
}

// The server's answer and nothing else: one reply, result 0, and the
// record the handler wrote (version 1, flag set). A success without that
// payload is not a served request.
bool Served(const QueuedMessageVector& replies)
{
    static constexpr std::uint8_t kFlagSet[] = {1, 0, 0, 0, 1};
    return replies.Size() == 1 && replies[0].result == 0 && replies[0].bytes.Size() == sizeof kFlagSet &&
           std::memcmp(replies[0].bytes.Data(), kFlagSet, sizeof kFlagSet) == 0;
}

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// A requester: connects, has one request answered, says it is ready and
// sends news checks to the server; those answered between the start and the
// end of the counted time count.
void Request(int out, int ready, int start, const GUID& server, double seconds, bool keepTimes)
{
    CQComponentLoader* loader = nullptr;
    Requests r;
    bool told = false;
    auto tell = [&] {
        char c = 'r';
        told = true;
        return WriteAll(ready, &c, 1);
    };
    if (OrnSucceeded(CreateComponentLoader(&loader))) {
        auto* client = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        if (OrnSucceeded(client->Connect(300, kChannelId, 1))) {
            CQHostMessage<CQMsgPayloadEmpty, true> first(QevMsgCheckNews, 0, {20000, 0, 5000});
            const bool warm = OrnSucceeded(client->SendRequest(first, &server, nullptr));
            r.failed += warm ? 0 : 1;
            bool go = tell();
            bool counting = false;
            auto end = Clock::now();
            while (go && (!counting || Clock::now() < end)) {
                if (!counting && Readable(start)) {
                    char c = 0;
                    go = ReadAll(start, &c, 1);
                    counting = true;
                    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                }
                CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgCheckNews, 0, {20000, 0, 5000});
                const auto t0 = Clock::now();
                const OrnCode code = client->SendRequest(request, &server, nullptr);
                const auto t1 = Clock::now();
                if (!counting) {
                    continue;
                }
                if (OrnSucceeded(code) && Served(request.replies)) {
                    ++r.done;
                    if (keepTimes) {
                        r.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    }
                } else {
                    ++r.failed;
                }
            }
        }
        client->Release();
        loader->Release();
    }
    if (!told) {
        tell();
    }
    // One write: many requesters share the pipe, and a write of at most
    // PIPE_BUF bytes is never interleaved with another (times are kept only
    // when there is a single requester).
    const std::uint64_t n = r.micros.size();
    std::vector<char> message(3 * sizeof(std::uint64_t) + n * sizeof(double));
    std::memcpy(message.data(), &r.done, sizeof r.done);
    std::memcpy(message.data() + 8, &r.failed, sizeof r.failed);
    std::memcpy(message.data() + 16, &n, sizeof n);
    if (n != 0) {
        std::memcpy(message.data() + 24, r.micros.data(), n * sizeof(double));
    }
    WriteAll(out, message.data(), message.size());
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// The size of one request frame as the broker sees it, for the raw floor:
// frame header, send fields, the wire message and the empty record.
constexpr std::size_t kRequestBytes = 96;

std::map<std::string, double> g_figures;

// The share of the counted time over which the cost is measured.
constexpr double kCostShare = 0.8;

// One broker in this process, one server process and `requesters`
// requester processes. Returns false when the set-up failed.
bool RunChannel(int requesters, double seconds, bool keepTimes, Requests& total)
{
    char pattern[] = "/tmp/qev-bench-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) {
        return false;
    }
    machine::SetMachineRootForTesting(root);
    int go[2], results[2], stop[2], ready[2], start[2];
    if (::pipe(go) != 0 || ::pipe(results) != 0 || ::pipe(stop) != 0 || ::pipe(ready) != 0 ||
        ::pipe(start) != 0) {
        return false;
    }
    int serverOut[2];
    if (::pipe(serverOut) != 0) {
        return false;
    }
    // Fork first, while this process has one thread.
    const pid_t server = Fork(go[0], serverOut[1], [&](int out) {
        ::close(stop[1]);
        ServeUntilClosed(out, stop[0]);
    });
    int serverId[2];
    if (::pipe(serverId) != 0) {
        return false;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < requesters; ++i) {
        children.push_back(Fork(go[0], results[1], [&](int out) {
            GUID id{};
            if (ReadAll(serverId[0], &id, sizeof id)) {
                Request(out, ready[1], start[0], id, seconds, keepTimes);
            }
        }));
    }
    ::close(stop[0]);
    ::close(results[1]);
    ::close(serverOut[1]);
    ornmsg::OrnMsgBroker broker(ornmsg::OrnMsgBroker::Options{});
    bool ok = broker.Start() == 0;
    // Everyone starts; the requesters once they know the server's id.
    std::string bytes(static_cast<std::size_t>(requesters) + 1, 'g');
    ok = ok && WriteAll(go[1], bytes.data(), bytes.size());
    GUID id{};
    ok = ok && ReadAll(serverOut[0], &id, sizeof id) && id != GUID{};
    for (int i = 0; i < requesters; ++i) {
        WriteAll(serverId[1], &id, sizeof id);
    }
    // All start together once every one is connected and served once.
    ::close(ready[1]);
    for (int i = 0; i < requesters && ok; ++i) {
        char c = 0;
        ok = ReadAll(ready[0], &c, 1);
    }
    // The cost of the broker's, the server's and the requesters' processes.
    auto costs = [&] { return std::vector<Cost>{CostOf({::getpid()}), CostOf({server}), CostOf(children)}; };
    const std::vector<Cost> before = costs();
    const std::string starts(static_cast<std::size_t>(requesters), 's');
    ok = ok && WriteAll(start[1], starts.data(), starts.size());
    // The requesters count for `seconds` from the start: the cost of most of
    // that time, taken well before any of them leaves (a process that left
    // is no longer in /proc).
    if (ok) {
        ::usleep(static_cast<useconds_t>(seconds * 1e6 * kCostShare));
        const std::vector<Cost> after = costs();
        for (std::size_t i = 0; i < after.size(); ++i) {
            total.cpuMicros += after[i].cpuMicros - before[i].cpuMicros;
            total.switches += after[i].switches - before[i].switches;
        }
        if (std::getenv("QEV_BENCH_SPLIT") != nullptr) {
            std::fprintf(stderr, "cpu ms / switches: broker %.0f/%.0f server %.0f/%.0f requesters %.0f/%.0f\n",
                         (after[0].cpuMicros - before[0].cpuMicros) / 1000, after[0].switches - before[0].switches,
                         (after[1].cpuMicros - before[1].cpuMicros) / 1000, after[1].switches - before[1].switches,
                         (after[2].cpuMicros - before[2].cpuMicros) / 1000, after[2].switches - before[2].switches);
        }
    }
    for (int i = 0; i < requesters && ok; ++i) {
        std::uint64_t done = 0, failed = 0, n = 0;
        ok = ReadAll(results[0], &done, sizeof done) && ReadAll(results[0], &failed, sizeof failed) &&
             ReadAll(results[0], &n, sizeof n);
        std::vector<double> micros(n);
        ok = ok && ReadAll(results[0], micros.data(), n * sizeof(double));
        total.done += done;
        total.failed += failed;
        total.micros.insert(total.micros.end(), micros.begin(), micros.end());
    }
    ::close(stop[1]);
    for (pid_t pid : children) {
        if (!ok) {
            ::kill(pid, SIGKILL);
        }
        ::waitpid(pid, nullptr, 0);
    }
    ::waitpid(server, nullptr, 0);
    broker.Stop();
    for (int fd : {go[0], go[1], results[0], serverOut[0], serverId[0], serverId[1], ready[0], start[0], start[1]}) {
        ::close(fd);
    }
    machine::SetMachineRootForTesting("");
    const std::string cleanup = std::string("rm -rf ") + root;
    (void)std::system(cleanup.c_str());
    return ok;
}

void RoundTrip(benchmark::State& state)
{
    Requests total;
    for (auto _ : state) {
        if (!RunChannel(1, 2.0, true, total)) {
            state.SkipWithError("set-up failed");
            return;
        }
    }
    const double p50 = Percentile(total.micros, 0.5);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = Percentile(total.micros, 0.99);
    state.counters["failed"] = static_cast<double>(total.failed);
    state.counters["requests"] = static_cast<double>(total.done);
    g_figures["channel p50"] = p50;
}

void RawPingPong(benchmark::State& state)
{
    std::vector<double> micros;
    for (auto _ : state) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        const pid_t echo = ::fork();
        if (echo == 0) {
            ::close(sv[0]);
            char buf[kRequestBytes];
            while (ReadAll(sv[1], buf, sizeof buf) && WriteAll(sv[1], buf, sizeof buf)) {
            }
            std::_Exit(0);
        }
        ::close(sv[1]);
        char buf[kRequestBytes] = {};
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            const auto t0 = Clock::now();
            WriteAll(sv[0], buf, sizeof buf);
            ReadAll(sv[0], buf, sizeof buf);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        ::close(sv[0]);
        ::waitpid(echo, nullptr, 0);
    }
    const double p50 = Percentile(micros, 0.5);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = Percentile(micros, 0.99);
    g_figures["raw p50"] = p50;
}

void Throughput(benchmark::State& state)
{
    const int requesters = static_cast<int>(state.range(0));
    constexpr double kSeconds = 3.0;
    Requests total;
    for (auto _ : state) {
        if (!RunChannel(requesters, kSeconds, false, total)) {
            state.SkipWithError("set-up failed");
            return;
        }
    }
    const double perSecond = static_cast<double>(total.done) / kSeconds / static_cast<double>(state.iterations());
    state.counters["requests_per_s"] = perSecond;
    if (total.done != 0) {
        const double counted = kCostShare * static_cast<double>(total.done);
        state.counters["cpu_us_per_req"] = total.cpuMicros / counted;
        state.counters["wakeups_per_req"] = total.switches / counted;
    }
    state.counters["failed"] = static_cast<double>(total.failed);
    g_figures["throughput " + std::to_string(requesters)] = perSecond;
}

BENCHMARK(RawPingPong)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Throughput)->Arg(8)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double raw = g_figures["raw p50"];
    const double channel = g_figures["channel p50"];
    if (raw > 0 && channel > 0) {
        std::printf("p50 round trip: channel %.1f us, raw ping-pong %.1f us, ratio %.2f (goal <= 4)\n", channel, raw,
                    channel / raw);
    }
    const double base = g_figures["throughput 8"];
    for (int n : {8, 64, 256}) {
        const double t = g_figures["throughput " + std::to_string(n)];
        if (t > 0 && base > 0) {
            std::printf("throughput with %d requesters: %.0f requests/s, %.2f of the run with 8 (goal >= 0.80; "
                        "20000/s with 8)\n",
                        n, t, t / base);
        }
    }
    return 0;
}
