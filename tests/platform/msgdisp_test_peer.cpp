// A peer process for the dispatcher's contract tests.
//   msgdisp_test_peer <socket> listen <address>...   opens "Qev", listens,
//       prints its connection id in hex and waits until stdin closes.
//   msgdisp_test_peer <socket> as-user <uid>         drops to the user, tries
//       to open "Qev" and prints the result code in hex.
//   msgdisp_test_peer <folder> broker <descriptors> [<frame time-out ms>
//       [<bytes of unfinished frames>]]
//       runs a broker in the folder with at most that many descriptors and
//       the host's heap policy, prints its socket path and serves until
//       stdin closes.
//   msgdisp_test_peer <socket> hold <count>          opens up to that many
//       channels, stopping at the first refusal; prints how many it holds and
//       the refusal's code in hex (00000000: none), holds them until stdin
//       closes.
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ornmsg;

namespace {

class Ignore final : public IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const Guid*, const ConstBytes*) override {}
};

void WaitForStdinToClose()
{
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
}

int Hold(const char* socket, unsigned long count)
{
    IOrnMsgDispatcher* d = nullptr;
    if (OrnMsgCreateDispatcher(socket, &d) < 0) {
        return 4;
    }
    std::vector<IOrnMsgChannel*> held;
    std::int32_t refused = 0;
    while (held.size() < count && refused == 0) {
        IOrnMsgChannel* ch = nullptr;
        refused = d->OpenChannel(&ch, u"Qev", 3, 300, nullptr, 1);
        if (refused >= 0) {
            refused = 0;
            held.push_back(ch);
        }
    }
    std::printf("%zu %08x\n", held.size(), static_cast<unsigned>(refused));
    std::fflush(stdout);
    WaitForStdinToClose();
    for (IOrnMsgChannel* ch : held) {
        ch->Release();
    }
    d->Release();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "hold" && argc == 4) {
        return Hold(argv[1], std::strtoul(argv[3], nullptr, 10));
    }
    if (mode == "broker" && argc >= 4 && argc <= 6) {
        const rlimit limit{std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[3], nullptr, 10)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 3;
        }
        OrnMsgBroker::Options options(argv[1]);
        if (argc >= 5) {
            options.frameTimeoutMs = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        }
        if (argc >= 6) {
            options.maxUnfinishedBytes = std::strtoull(argv[5], nullptr, 10);
        }
        // As qevhost sets its heap: buffers up to 32 MiB from the heap, which
        // keeps 64 MiB when it shrinks (no effect under a sanitizer).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TOP_PAD, 64 << 20);
        OrnMsgBroker broker(options);
        if (broker.Start() < 0) {
            return 4;
        }
        std::printf("%s\n", broker.SocketPath().c_str());
        std::fflush(stdout);
        char buf[64];
        while (read(0, buf, sizeof buf) > 0) {
        }
        broker.Stop();
        return 0;
    }
    if (mode == "as-user" && argc == 4) {
        const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            return 3;
        }
    }
    IOrnMsgDispatcher* d = nullptr;
    if (OrnMsgCreateDispatcher(argv[1], &d) < 0) {
        return 4;
    }
    IOrnMsgChannel* ch = nullptr;
    const std::int32_t rc = d->OpenChannel(&ch, u"Qev", 3, 300, nullptr, 1);
    if (mode == "as-user") {
        std::printf("%08x\n", static_cast<unsigned>(rc));
        if (ch != nullptr) {
            ch->Release();
        }
        d->Release();
        return 0;
    }
    if (rc < 0) {
        std::printf("error %08x\n", static_cast<unsigned>(rc));
        return 5;
    }
    Ignore receiver;
    IOrnMsgHandle* handles[16] = {};
    int n = 0;
    for (int i = 3; i < argc && n < 16; ++i, ++n) {
        if (ch->Listen(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)), &receiver, &handles[n],
                       kInfinite, nullptr) < 0) {
            return 6;
        }
    }
    const auto* id = reinterpret_cast<const std::uint8_t*>(ch->GetConnectionId());
    for (int i = 0; i < 16; ++i) {
        std::printf("%02x", id[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    for (int i = 0; i < n; ++i) {
        handles[i]->Release();
    }
    ch->Release();
    d->Release();
    return 0;
}
