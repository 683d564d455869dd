/*
 * Starts, waits for and gives up one child process at a time. Create turns a Windows command line
 * into an argument vector, resolves the program and working folder to POSIX paths and spawns the
 * child. WaitForProcessToStop collects the child and stores its status, which GetProcessExitCode
 * then decodes, so the wait has to come first for a real exit code. Free, also run by the
 * destructor, leaves a running child alone but arranges for it to be collected.
 */
#include "platform/machine/OrnBasWinProcess.h"

#include "platform/machine/MachineCodes.h"
#include "platform/nt/PathConversion.h"
#include "platform/sys/OrnUtfCodec.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace code = machine::code;

namespace {

constexpr std::int32_t kTimeOut = orncode::TimeOut;
constexpr std::int32_t kStillActive = 259;

// A leading slash marks a host program, whose path is used unchanged; anything else goes through
// the Windows path conversion.
std::int32_t ResolveProgram(const std::string& name, std::string& out)
{
    if (!name.empty() && name[0] == '/') {
        out = name;
        return code::Ok;
    }
    const NTSTATUS status = WindowsPathToPosix(orn::utf::Utf8ToUtf16(name), out);
    return status == nt::STATUS_SUCCESS ? code::Ok : code::Win32(RtlNtStatusToDosError(status));
}

} // namespace

// Splitting UTF-8 by bytes is sound because blanks, quotes and backslashes are ASCII and do not
// occur inside a multi-byte sequence.
std::vector<std::string> OrnBasWinProcess::SplitCommandLine(std::u16string_view commandLine)
{
    const std::string line = orn::utf::Utf16ToUtf8(commandLine);
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        // Blanks end an argument only outside quotes, and an unclosed quote runs to the end of the
        // line. A lone pair of quotes still yields an empty argument.
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote: each pair becomes one, and an odd
                // one left over makes the quote literal. Three and a quote give one backslash and
                // a quote; two and a quote give one backslash, and the quote is left for the next
                // turn as a delimiter. In C:\dir they stay as they are.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"'); // "" inside quotes is one quote
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

OrnBasWinProcess::~OrnBasWinProcess() { Free(); }

std::int32_t OrnBasWinProcess::Create(std::u16string_view application, std::u16string_view commandLine, const void*,
                                      const void*, std::uint32_t, std::u16string_view workingFolder)
{
    // The pid stays set after the child has been collected, so Free must be called before the
    // object can start another.
    if (m_pid > 0) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    std::vector<std::string> args = SplitCommandLine(commandLine);
    std::string program;
    const std::string app = application.empty() ? (args.empty() ? std::string() : args[0])
                                                 : orn::utf::Utf16ToUtf8(application);
    if (app.empty()) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    std::int32_t rc = ResolveProgram(app, program);
    if (OrnFailed(rc)) {
        return rc;
    }
    // The child expects its own name as argv[0], so an empty command line gets the application
    // name.
    if (args.empty()) {
        args.push_back(app);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, which must stay unchanged until
        // posix_spawn returns.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string cwd;
    if (!workingFolder.empty()) {
        const NTSTATUS status = WindowsPathToPosix(workingFolder, cwd);
        if (status != nt::STATUS_SUCCESS) {
            posix_spawn_file_actions_destroy(&actions);
            return code::Win32(RtlNtStatusToDosError(status));
        }
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so err is translated here and not errno.
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return code::FromErrno(err);
    }
    m_pid = pid;
    m_reaped = false;
    return code::Ok;
}

std::int32_t OrnBasWinProcess::WaitForProcessToStop(std::int32_t timeoutMs)
{
    if (m_pid <= 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    if (m_reaped) {
        return code::Ok;
    }
    // Fixed once, so that early wake-ups do not lengthen the total wait. For a negative timeout it
    // is not used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // A pidfd becomes readable when the process ends, which lets poll sleep until then without
    // busy waiting.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    while (true) {
        // Asked before the clock is checked, so a timeout of 0 still reports a child that has
        // already ended.
        const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return code::FromErrno(errno);
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                if (pidfd >= 0) {
                    close(pidfd);
                }
                return kTimeOut;
            }
            waitMs = static_cast<int>(left.count());
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, waitMs);
        } else {
            // No pidfd (old kernel): look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < 0 ? 10 : std::min(waitMs, 10)));
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    return code::Ok;
}

std::int32_t OrnBasWinProcess::GetProcessExitCode(std::int32_t& out)
{
    if (m_pid <= 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    // m_status holds a result only after WaitForProcessToStop has collected the child; this method
    // does not ask the kernel.
    if (!m_reaped) {
        out = kStillActive;
        return code::Ok;
    }
    // An exit with 3 gives 3; a child killed by SIGKILL (9) gives 137.
    out = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    return code::Ok;
}

void OrnBasWinProcess::Free()
{
    if (m_pid > 0 && !m_reaped) {
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid) {
            // Still running: like a closed handle on Windows the child goes on;
            // someone must still collect it when it ends.
            const pid_t pid = m_pid;
            // The thread gets a copy of the pid and is detached, because it may outlive this
            // object.
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    // Back to the initial state: Create may be used again, and a second Free, as from the
    // destructor, does nothing.
    m_pid = -1;
    m_reaped = false;
}
