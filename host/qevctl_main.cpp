// qevctl: a peer on the host channel. Sends notifications and requests,
// listens as a client id, and switches the host's on/off state.
#include "host/CtlClient.h"
#include "host/CtlCommandLine.h"
#include "host/CtlListener.h"
#include "host/HostPayloadText.h"
#include "host/HostStateSetting.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// For a command line or message fields that cannot be used; failures while carrying out a command
// exit with 1.
constexpr int kExitUsage = 2;

void PrintLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so a reader on a pipe sees each message as it comes.
    std::fflush(stdout);
}

int Listen(std::uint32_t address)
{
    // Blocked before the delivery threads start, so that the signals reach
    // this thread's sigwait only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // sigwait needs the signals blocked as well: otherwise their default action would end the
    // process before listener.Stop runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CtlListener listener;
    const OrnCode code = listener.Start(address, PrintLine);
    if (OrnFailed(code)) {
        std::fprintf(stderr, "qevctl: cannot listen as %u: %s\n", address,
                     FormatCode(static_cast<std::uint32_t>(code)).c_str());
        return 1;
    }
    PrintLine("listening as " + std::to_string(address) + " (Ctrl-C ends)");
    int received = 0;
    // A signal that came while the listener was starting is still pending, and sigwait then
    // returns at once.
    sigwait(&signals, &received);
    listener.Stop();
    return 0;
}

int Run(int argc, char** argv)
{
    // Leaves out the program name; without arguments the parser gets an empty list.
    const std::vector<std::string> args(argv + 1, argv + argc);
    CtlCommand command;
    std::string error;
    OrnCode code = ParseCtlCommandLine(args, command, error);
    if (OrnFailed(code)) {
        std::fprintf(stderr, "qevctl: %s (%s)\n%s", error.c_str(),
                     FormatCode(static_cast<std::uint32_t>(code)).c_str(), CtlUsage());
        return kExitUsage;
    }
    switch (command.kind) {
    case CtlCommand::Kind::State:
        // Goes to the registry and not over the channel, so this works without a running host; a
        // running one learns of it through its watch on the key.
        code = hoststate::Write(command.state);
        if (OrnFailed(code)) {
            std::fprintf(stderr, "qevctl: cannot store the state: %s\n",
                         FormatCode(static_cast<std::uint32_t>(code)).c_str());
            return 1;
        }
        PrintLine(std::string("state ") + (command.state != 0 ? "on" : "off"));
        return 0;
    case CtlCommand::Kind::Listen:
        return Listen(command.address);
    case CtlCommand::Kind::Send:
    case CtlCommand::Kind::Request:
        // Both kinds carry a message and share the path below, which reads command.message; the
        // other kinds have returned by now.
        break;
    }
    std::unique_ptr<CQMsgPayload> payload = CreateMsgPayload(command.message->request);
    if (!payload) {
        std::fprintf(stderr, "qevctl: out of memory\n");
        return 1;
    }
    // Turns the fields from the command line into the payload. A failure is treated as wrong
    // input, hence the usage text and exit code 2.
    code = payloadtext::Fill(command.message->request, command.fields, *payload, error);
    if (OrnFailed(code)) {
        std::fprintf(stderr, "qevctl: message %u: %s (%s)\n%s", command.message->id, error.c_str(),
                     FormatCode(static_cast<std::uint32_t>(code)).c_str(), CtlUsage());
        return kExitUsage;
    }
    // Output goes through PrintLine; here the result is only reduced to the exit code.
    code = CtlSendMessage(command, *payload, PrintLine);
    return OrnSucceeded(code) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Strings and vectors can throw when memory runs out; the user then gets a message and exit
    // code 1 instead of an abort.
    try {
        return Run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "qevctl: unexpected failure\n");
        return 1;
    }
}
