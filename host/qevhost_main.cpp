// qevhost: the service that hosts the plug-in module. It owns the message
// dispatcher's broker, offers the host services through its context, loads
// the module by absolute path, starts the plug-in and runs until SIGINT or
// SIGTERM; then it stops, releases and unloads the module.
#include "host/CtlClient.h"
#include "host/HostContext.h"
#include "host/HostHeapPolicy.h"
#include "host/HostSessionWatcher.h"
#include "host/HostStateWatcher.h"
#include "host/HostStopService.h"
#include "host/PluginLogReport.h"
#include "host/PluginModule.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgTypes.h"
#include "platform/machine/MachineRoot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QEV_DEFAULT_MODULE_PATH
#define QEV_DEFAULT_MODULE_PATH ""
#endif

namespace {

constexpr int kExitUsage = 2;
// The main heap's first reserve: room for the plug-in's document as it is
// loaded at start (a 10 MB document takes about 35 MB as a tree).
constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
// Buffers up to this size (a whole stored document) come from that heap too.
constexpr std::size_t kHeapLargeBlock = std::size_t{32} << 20;

const char kUsage[] = "usage: qevhost [--module <absolute path of libqevsvcplg.so>]\n"
                      "Runs until SIGINT or SIGTERM. QEV_MACHINE_ROOT selects the machine.\n";

void Say(const std::string& text)
{
    std::fprintf(stdout, "qevhost: %s\n", text.c_str());
    std::fflush(stdout);
}
void Complain(const std::string& text)
{
    std::fprintf(stderr, "qevhost: %s\n", text.c_str());
}
std::string Hex(OrnCode code)
{
    return FormatCode(static_cast<std::uint32_t>(code));
}

// Stops, releases, finishes and unloads; the module stays loaded when it
// still counts live objects (unloading would pull code from under them).
bool ShutDownModule(PluginModule& module, IQServicePlugin*& plugin, bool started)
{
    bool clean = true;
    if (plugin != nullptr) {
        if (started) {
            const OrnCode code = plugin->Stop();
            if (OrnFailed(code)) {
                Complain("Stop returned " + Hex(code));
                clean = false;
            }
        }
        ReleaseInterfacePtr(plugin);
    }
    const std::uint32_t live = module.LockCount();
    const OrnCode finished = module.Finish();
    if (OrnFailed(finished)) {
        Complain("OrnModuleFinish returned " + Hex(finished));
        clean = false;
    }
    if (live != 0) {
        Complain("the module still counts " + std::to_string(live) + " live object(s); it stays loaded");
        return false;
    }
    module.Unload();
    return clean;
}

// The plug-in asked to stop: its run wakes as on SIGTERM (every thread
// blocks the signal, and the run takes it with sigwait).
void WakeTheRun()
{
    ::kill(::getpid(), SIGTERM);
}

// `beforeStart` runs just before the plug-in's Start: it completes what the
// plug-in must find in place when it starts.
int RunModule(const std::string& modulePath, HostContext* context, const HostStopService& stop,
              const std::function<void()>& beforeStart)
{
    PluginModule module;
    std::string error;
    OrnCode code = module.Load(modulePath, error);
    if (OrnFailed(code)) {
        Complain(error + " (" + Hex(code) + ")");
        return 1;
    }
    code = module.Init();
    if (OrnFailed(code)) {
        Complain("OrnModuleInit returned " + Hex(code));
        module.Unload();
        return 1;
    }
    IQServicePlugin* plugin = nullptr;
    code = module.GetPlugin(&plugin);
    if (OrnFailed(code)) {
        Complain("GetOrnObject returned " + Hex(code));
        ShutDownModule(module, plugin, false);
        return 1;
    }
    beforeStart();
    PluginLogReport report;
    const bool marked = OrnSucceeded(report.Mark());
    code = plugin->Start(context);
    if (OrnFailed(code)) {
        Complain("the plug-in did not start: Start returned " + Hex(code));
        std::vector<std::string> records;
        if (marked && OrnSucceeded(report.ErrorRecordsSinceMark(records)) && !records.empty()) {
            Complain("the module's error records of this start (the failing component is named there):");
            for (const std::string& record : records) {
                Complain("  " + record);
            }
        } else {
            Complain("the module wrote no error records; see its log configuration qsvcplglog.cfg");
        }
        // Stop undoes what a partial start left running.
        ShutDownModule(module, plugin, true);
        return 1;
    }
    Say("the plug-in is running; SIGINT (Ctrl-C) or SIGTERM stops it");
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    int received = 0;
    sigwait(&signals, &received);
    OrnCode reason = rc::Ok;
    std::string why;
    const bool asked = stop.Requested(&reason, &why);
    Say(asked ? std::string("stopping: the plug-in asked to stop")
              : std::string("stopping on ") + (received == SIGTERM ? "SIGTERM" : "SIGINT"));
    const bool clean = ShutDownModule(module, plugin, true);
    if (clean) {
        Say("stopped; the module is unloaded");
    }
    if (asked) {
        // The plug-in could not go on serving: a failure, whatever the stop.
        Complain("the plug-in asked the host to stop: " + why + " (" + Hex(reason) + ")");
        return 1;
    }
    return clean ? 0 : 1;
}

int Run(int argc, char** argv)
{
    std::string modulePath = QEV_DEFAULT_MODULE_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module" && i + 1 < argc) {
            modulePath = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "qevhost: unknown argument: %s\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        }
    }
    if (modulePath.empty()) {
        std::fprintf(stderr,
                     "qevhost: this build has no plug-in module (libqevsvcplg.so) to load by default; "
                     "give --module <absolute path>\n%s",
                     kUsage);
        return kExitUsage;
    }
    if (modulePath[0] != '/') {
        std::fprintf(stderr, "qevhost: the module path must be absolute: \"%s\"\n%s", modulePath.c_str(),
                     kUsage);
        return kExitUsage;
    }

    // Before any thread starts and before the module allocates anything.
    (void)HostHeapPolicy::Apply(kHeapReserve, kHeapLargeBlock);

    // Blocked before any thread starts, so every thread inherits the mask and
    // the signals wait for sigwait on this thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::string root = machine::MachineRoot();
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        Complain("cannot create the machine root " + root);
        return 1;
    }
    std::string configPath;
    bool configWritten = false;
    const OrnCode configCode = PluginLogReport::EnsureConfiguration(configPath, configWritten);
    if (OrnFailed(configCode)) {
        Complain("cannot write the plug-in log configuration: " + Hex(configCode));
    } else if (configWritten) {
        Say("wrote the default plug-in log configuration " + configPath);
    }

    ornmsg::OrnMsgBroker broker(ornmsg::OrnMsgBroker::Options{});
    const std::int32_t brokerCode = broker.Start();
    if (brokerCode == ornmsg::code::AlreadyRunning) {
        // Taking the socket over would leave the running host unreachable.
        Complain("another qevhost is running on the machine root " + root + ": its broker answers on " +
                 broker.SocketPath() + "; not starting");
        return 1;
    }
    if (OrnFailed(brokerCode)) {
        Complain("the message dispatcher's broker did not start: " + Hex(brokerCode));
        return 1;
    }
    Say("machine root " + root + ", host channel " + broker.SocketPath());

    int exitCode = 1;
    {
        OrnPtr<HostStateService> state = OrnPtr<HostStateService>::Adopt(new HostStateService(1));
        OrnPtr<HostSessionService> session = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
        OrnPtr<HostStopService> stop = OrnPtr<HostStopService>::Adopt(new HostStopService(&WakeTheRun));
        HostStateWatcher watcher(state.Get());
        HostSessionWatcher sessions(session.Get());
        // The first look at the sessions (a walk over every process) runs
        // while the module is loaded; the plug-in starts only after it.
        OrnCode sessionCode = rc::Ok;
        std::thread firstLook;
        try {
            firstLook = std::thread([&sessions, &sessionCode] { sessionCode = sessions.Start(); });
        } catch (const std::system_error&) {
            sessionCode = sessions.Start();
        }
        // Joined on every way out, also when something below throws.
        struct JoinOnExit {
            std::thread& thread;
            ~JoinOnExit()
            {
                if (thread.joinable()) {
                    thread.join();
                }
            }
        } joinOnExit{firstLook};
        const auto sessionsStarted = [&firstLook, &sessionCode] {
            if (firstLook.joinable()) {
                firstLook.join();
            }
            if (OrnFailed(sessionCode)) {
                Complain("cannot watch the sessions: " + Hex(sessionCode));
                sessionCode = rc::Ok; // said once
            }
        };
        const OrnCode watchCode = watcher.Start();
        if (OrnFailed(watchCode)) {
            Complain("cannot watch the host state: " + Hex(watchCode));
        } else {
            OrnPtr<HostContext> context =
                OrnPtr<HostContext>::Adopt(new HostContext(state.Get(), session.Get(), stop.Get()));
            exitCode = RunModule(modulePath, context.Get(), *stop, sessionsStarted);
        }
        sessionsStarted();
        watcher.Stop();
        sessions.Stop();
    }
    broker.Stop();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "qevhost: unexpected failure\n");
        return 1;
    }
}
