/*
 * Checks the reporter against a lock held by another process, and the component against Stop
 * running while other threads read the machine id. The first test lets a child process take the
 * bed's lock file, starts Initialize on a second thread and frees the lock only after seeing that
 * the call is stuck. The second keeps readers running across Stop and accepts only a full id or
 * one of two refusal codes.
 */
#include "setup/CQUsageReporter.h"
#include "setup/CQUsageReportingComponent.h"

#include "tests/setup/ReportingTestBed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The child gets this environment.
extern char** environ;

using namespace localsvctest;

namespace {

// The util-linux flock tool holding the lock file until its stdin closes;
// it prints a line once it holds the lock.
class FlockHolder {
public:
    explicit FlockHolder(const std::string& file)
    {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // write end of its own stdin, cat would not see the end of input and ReleaseLock would
        // wait forever.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 lose the close-on-exec flag, so descriptors 0 and 1 survive into
        // the child.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // flock runs the shell only once it has the lock and keeps it until the shell exits, which
        // happens when cat reaches the end of its input.
        const char* argv[] = {"flock", file.c_str(), "sh", "-c", "echo held; cat >/dev/null", nullptr};
        const int spawned = posix_spawnp(&m_pid, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With this end closed here, a child that dies early gives WaitHeld an end of file instead
        // of a read that blocks.
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (spawned != 0) {
            // The pid is unspecified after a failed spawn, so it is reset to keep ReleaseLock from
            // waiting for it.
            m_pid = -1;
        }
    }
    ~FlockHolder()
    {
        ReleaseLock();
        if (m_stdout >= 0) {
            close(m_stdout);
        }
    }
    // Blocks until the first byte of "held" arrives; false if the child was not started or ended
    // without printing.
    bool WaitHeld()
    {
        char c = 0;
        return m_pid > 0 && read(m_stdout, &c, 1) == 1 && c == 'h';
    }
    // Closing stdin ends the child, and waiting for it means the lock is free on return. Resetting
    // both members makes a second call, such as the destructor's, do nothing.
    void ReleaseLock()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

TEST(UsageReporterLockTest, LockHeldByAnotherProcessBlocksTheReporter)
{
    ReportingTestBed bed;
    CQUsageReporter reporter(u"", nullptr); // creates the lock file
    ASSERT_EQ(reporter.ConstructionStatus(), 0);
    FlockHolder holder(bed.LockFile());
    ASSERT_TRUE(holder.WaitHeld());
    auto done = std::async(std::launch::async, [&] { return reporter.Initialize(); });
    // A blocked call cannot be observed by an event; a generous bound shows
    // that it did not come through while the other process held the lock.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The library was not touched either, so the wait for the lock comes before the library's
    // initialisation.
    EXPECT_EQ(bed.Count("init"), 0);
    holder.ReleaseLock();
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(bed.Count("init"), 1);
    EXPECT_EQ(reporter.Shutdown(), 0);
}

TEST(UsageReportingComponentRaceTest, MachineIdReadsRacingStopStayClean)
{
    ReportingTestBed bed;
    // 40 characters exceed the first buffer of 32, so each read takes two library calls and gives
    // Stop more chance to fall in the middle.
    setenv("QEV_TEST_REPORTING_MACHINE_ID", std::string(40, 'c').c_str(), 1);
    auto* component = new CQUsageReportingComponent(nullptr);
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(component->Start(), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> served{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    OrnWideString id;
                    const OrnCode code = component->GetMachineId(id);
                    if (code == 0) {
                        EXPECT_EQ(id.Length(), 40u);
                        ++served;
                    } else {
                        // Gone (no reporter) or shut down under the read.
                        EXPECT_TRUE(code == static_cast<OrnCode>(0xE0010045u) ||
                                    code == static_cast<OrnCode>(0xE0010078u))
                            << std::hex << code;
                        ++refused;
                        return;
                    }
                }
            });
        }
        // Stop waits for three served reads, so it meets readers that are really at work.
        while (served.load() < 3) {
            std::this_thread::yield();
        }
        ASSERT_EQ(component->Stop(), 0);
        // Set only after Stop, so the readers keep calling while it runs.
        stop = true;
        for (auto& t : readers) {
            t.join();
        }
    }
    // Released only after the last round's readers are joined, as they use the raw pointer.
    component->Release();
}

} // namespace
