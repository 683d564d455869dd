// qevhost with the real module, started on a machine whose data storage
// already holds a 10 MB document: the time from spawning the host to its
// "running" line (the plug-in's Start returned) and to the first request a
// peer gets answered. The peer takes turns: this program's own connection to
// the broker (the host's time alone), or a qevctl process started after the
// "running" line (which adds that process's own start); five runs each.
// Prints each run and the best and worst. The goal for start to serving is
// at most 100 ms.
#include "document/CQDocSerializer.h"
#include "host/CtlClient.h"
#include "host/CtlCommandLine.h"
#include "host/HostPayloadText.h"
#include "document/CQDocStore.h"
#include "base/streams/OrnMemoryStream.h"
#include "platform/machine/MachineRoot.h"
#include "storage/CQDataFileStore.h"
#include "tests/host/HostTestProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kEntries = 5000;
constexpr std::size_t kValueUnits = 1000; // about 2 KB per entry: 10 MB in all
constexpr int kRuns = 5;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool WriteDocument(std::size_t& bytes)
{
    CQDocStore store;
    CQDataNode qev;
    CQDataNode& list = qev.children[u"bench"];
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::u16string key = u"e";
        for (const char c : std::to_string(i)) {
            key += static_cast<char16_t>(c);
        }
        std::u16string value(kValueUnits, static_cast<char16_t>(u'a' + i % 26));
        list.children[key].children[u"value"].children[value];
    }
    CQDocNodeRef child;
    CQDocNode::Create(child);
    CQDocNode::CopyChildrenFromDataNode(child, qev);
    CQDocNode::SetChild(store.root, u"qev", child);
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    if (OrnFailed(serializer.Save(stream, store))) {
        return false;
    }
    bytes = stream.Size();
    CQDataFileStore files(nullptr);
    return OrnSucceeded(files.WriteBytes(u"DataStorage", stream.Data(), stream.Size()));
}

// One request 12207 from this process's own connection; true when a reply
// answered it with success.
bool AnsweredInProcess()
{
    CtlCommand command;
    std::string error;
    if (OrnFailed(ParseCtlCommandLine({"request", "12207"}, command, error))) {
        return false;
    }
    std::unique_ptr<CQMsgPayload> payload = CreateMsgPayload(command.message->request);
    if (!payload || OrnFailed(payloadtext::Fill(command.message->request, command.fields, *payload, error))) {
        return false;
    }
    bool answered = false;
    const OrnCode code = CtlSendMessage(command, *payload, [&answered](const std::string& line) {
        if (line.rfind("reply ", 0) == 0 && line.find("result 0x00000000") != std::string::npos) {
            answered = true;
        }
    });
    return OrnSucceeded(code) && answered;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/qev-start-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const std::string root = made;
    machine::SetMachineRootForTesting(root);
    std::size_t bytes = 0;
    if (!WriteDocument(bytes)) {
        std::fprintf(stderr, "cannot write the document\n");
        return 1;
    }
    machine::SetMachineRootForTesting("");
    std::printf("document on disk: %.1f MB serialised\n", bytes / 1e6);
    const std::vector<std::string> env{"QEV_MACHINE_ROOT=" + root};

    struct Figures {
        double bestRunning = 1e9, worstRunning = 0, bestServing = 1e9, worstServing = 0;
    } figures[2];
    for (int run = 0; run < 2 * kRuns; ++run) {
        const bool ownPeer = run % 2 == 0;
        Figures& f = figures[ownPeer ? 0 : 1];
        HostTestProcess host;
        const auto start = Clock::now();
        if (!host.Start(QEVHOST_PATH, {}, env) || !host.WaitForOutput("the plug-in is running")) {
            std::fprintf(stderr, "the host did not start:\n%s%s\n", host.Stdout().c_str(), host.Stderr().c_str());
            return 1;
        }
        const double running = Ms(Clock::now() - start);
        double serving = -1;
        for (int attempt = 0; attempt < 1000 && serving < 0; ++attempt) {
            bool answered = false;
            if (ownPeer) {
                machine::SetMachineRootForTesting(root);
                answered = AnsweredInProcess();
                machine::SetMachineRootForTesting("");
            } else {
                HostTestProcess ctl;
                answered = ctl.Start(QEVCTL_PATH, {"request", "12207"}, env) && ctl.Wait() == 0 &&
                           ctl.Stdout().find("result 0x00000000") != std::string::npos;
            }
            if (answered) {
                serving = Ms(Clock::now() - start);
            }
        }
        host.Signal(SIGTERM);
        const int exit = host.Wait();
        std::printf("run %d (%s): running after %.1f ms, first request answered after %.1f ms, exit %d\n", run + 1,
                    ownPeer ? "own connection" : "qevctl", running, serving, exit);
        f.bestRunning = std::min(f.bestRunning, running);
        f.worstRunning = std::max(f.worstRunning, running);
        f.bestServing = std::min(f.bestServing, serving);
        f.worstServing = std::max(f.worstServing, serving);
    }
    for (int i = 0; i < 2; ++i) {
        const Figures& f = figures[i];
        std::printf("%s: start to running: best %.1f ms, worst %.1f ms\n", i == 0 ? "own connection" : "qevctl",
                    f.bestRunning, f.worstRunning);
        std::printf("%s: start to serving: best %.1f ms, worst %.1f ms (goal <= 100 ms)\n",
                    i == 0 ? "own connection" : "qevctl", f.bestServing, f.worstServing);
    }
    const auto kept = std::filesystem::file_size(
        root + "/drive_c/Windows/System32/config/systemprofile/AppData/Local/Orn/Qev/DataStorage.qsd");
    std::printf("document file after the runs: %.1f MB\n", kept / 1e6);
    if (std::getenv("QEV_BENCH_KEEP_ROOT") == nullptr) {
        std::filesystem::remove_all(root);
    } else {
        std::printf("machine root kept: %s\n", root.c_str());
    }
    return 0;
}
