/*
 * Checks process and module enumeration on Linux against what the system itself reports through
 * ps, /proc/self/exe, /proc/self/maps and a forked Python child. Snapshot turns one enumeration
 * into a map by pid, and the snapshot tests look up the test process or the child in it. The flags
 * passed in decide which record fields are filled, so the tests cover both requested and omitted
 * fields. Module lists and process names are also asked for directly by pid, including one that
 * must fail.
 */
#include "base/machine/OrnProcessInfo.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/PythonPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Narrow(const OrnWideString& s) { return orn::utf::Utf16ToUtf8({s.Data(), s.Length()}); }

// The empty header in "pid=" leaves plain numbers, so the scan runs until the end of the output.
// If popen fails the set stays empty, which the caller rejects with its check on the first
// listing.
std::set<std::uint32_t> PsPids()
{
    std::set<std::uint32_t> pids;
    if (FILE* p = popen("ps -e -o pid=", "r")) {
        unsigned long pid = 0;
        while (fscanf(p, "%lu", &pid) == 1) {
            pids.insert(static_cast<std::uint32_t>(pid));
        }
        pclose(p);
    }
    return pids;
}

// Reads Current before the first Next, because a filled enumerator already stands on its first
// record. An empty one fails in Current and gives an empty map. The shared pointers keep the
// records alive after the local enumerator is gone.
std::map<std::uint32_t, std::shared_ptr<OrnProcessRecord>> Snapshot(std::uint32_t flags, std::uint32_t moduleFlags)
{
    OrnProcessEnumerator e;
    EXPECT_EQ(EnumerateProcesses(e, flags, moduleFlags), rc::Ok);
    std::map<std::uint32_t, std::shared_ptr<OrnProcessRecord>> out;
    std::shared_ptr<OrnProcessRecord> r;
    while (OrnSucceeded(e.Current(r))) {
        out[r->processId] = r;
        if (e.Next() != rc::Ok) {
            break; // past the last record
        }
    }
    return out;
}

TEST(SharedPtrEnumerator, EndAndResetCodes)
{
    OrnModuleEnumerator e;
    std::shared_ptr<OrnModuleRecord> r;
    EXPECT_EQ(e.Reset(), rc::EndReached);
    EXPECT_EQ(e.Current(r), rc::NoCurrentItem);
    EXPECT_EQ(e.Next(), rc::EndReached);
    ASSERT_EQ(e.Append(std::make_shared<OrnModuleRecord>()), rc::Ok);
    ASSERT_EQ(e.Append(std::make_shared<OrnModuleRecord>()), rc::Ok);
    // Two records are the smallest list that shows both answers of Next: Ok on the step to the
    // second record and EndReached on the step past it.
    EXPECT_EQ(e.Reset(), rc::Ok);
    EXPECT_EQ(e.Current(r), rc::Ok);
    std::shared_ptr<OrnModuleRecord> first = r;
    EXPECT_EQ(e.Next(), rc::Ok);
    EXPECT_EQ(e.Current(r), rc::Ok);
    EXPECT_NE(r, first);
    EXPECT_EQ(e.Next(), rc::EndReached);
    EXPECT_EQ(e.Current(r), rc::NoCurrentItem);
    // Running off the end moves the position but keeps the records, so the count is still 2.
    EXPECT_EQ(e.Count(), 2u);
    // Records outlive the enumerator's release of them.
    e.Clear();
    EXPECT_EQ(first.use_count(), 1);
}

TEST(ProcessSnapshot, HoldsEveryProcessThatPsListsAndThatLivesOn)
{
    const std::set<std::uint32_t> before = PsPids();
    const auto snap = Snapshot(kSnapshotDosNames | kSnapshotThreadCounts, 0);
    const std::set<std::uint32_t> after = PsPids();
    ASSERT_FALSE(before.empty());
    // Processes come and go between the listings, so a pid must be in both before the snapshot is
    // expected to hold it. The ps process itself, for example, is in the first listing but has
    // exited by the second.
    for (std::uint32_t pid : before) {
        if (after.count(pid) != 0) {
            EXPECT_EQ(snap.count(pid), 1u) << pid;
        }
    }
    const auto self = snap.find(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(self, snap.end());
    EXPECT_EQ(self->second->nameStatus, rc::Ok);
    EXPECT_EQ(self->second->threadCountStatus, rc::Ok);
    EXPECT_GE(self->second->threadCount, 1u);
    char buf[4096] = {};
    // readlink writes no terminator. The zeroed buffer and the size less one guarantee that a zero
    // byte follows the path.
    ASSERT_GT(readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
    EXPECT_EQ(Narrow(self->second->imageName), buf);
    // Not asked for: the statuses say so.
    EXPECT_EQ(self->second->modulesStatus, rc::IncompatibleBuffer);
    EXPECT_EQ(self->second->modules, nullptr);

    const auto bare = Snapshot(0, 0);
    const auto selfBare = bare.find(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(selfBare, bare.end());
    EXPECT_EQ(selfBare->second->nameStatus, rc::IncompatibleBuffer);
    EXPECT_EQ(selfBare->second->threadCountStatus, rc::IncompatibleBuffer);
    EXPECT_TRUE(selfBare->second->imageName.IsEmpty());
}

// The child's main thread and the four it starts make five. Two pipes keep it in step with the
// test: one reports that the threads run, the other holds the child alive until the snapshot has
// been checked.
TEST(ProcessSnapshot, ChildWithFiveThreadsShowsFive)
{
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const std::string python = PythonPath(); // asked before fork: the child only execs
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // The child must drop its copy of the write end. Otherwise its own standard input would
        // not reach end of file, sys.stdin.read() would not return and waitpid in the parent would
        // hang.
        close(toChild[1]);
        close(fromChild[0]);
        execlp(python.c_str(), python.c_str(), "-c",
               "import sys, threading\n"
               "e = threading.Event()\n"
               "ts = [threading.Thread(target=e.wait) for _ in range(4)]\n"
               "[t.start() for t in ts]\n"
               "print('ready', flush=True)\n"
               "sys.stdin.read()\n"
               "e.set()\n",
               static_cast<char*>(nullptr));
        // Reached when the exec fails. _exit skips the exit handlers and buffered output copied
        // from the test program, and the parent's read then sees end of file and fails its check.
        _exit(127);
    }
    close(toChild[0]);
    // Without closing this copy the parent would keep the pipe open itself, and its read would
    // block if the child died before printing.
    close(fromChild[1]);
    char ready[16] = {};
    ASSERT_GT(read(fromChild[0], ready, sizeof ready), 0); // the threads are running

    const auto snap = Snapshot(kSnapshotThreadCounts | kSnapshotModules | kSnapshotDosNames, kModuleDosPath);
    const auto child = snap.find(static_cast<std::uint32_t>(pid));
    ASSERT_NE(child, snap.end());
    EXPECT_EQ(child->second->threadCount, 5u);
    EXPECT_EQ(child->second->modulesStatus, rc::Ok);
    ASSERT_NE(child->second->modules, nullptr);
    std::shared_ptr<OrnModuleRecord> first;
    ASSERT_EQ(child->second->modules->Current(first), rc::Ok);
    EXPECT_EQ(Narrow(first->path), Narrow(child->second->imageName)); // main image first

    // Closing the write end gives the child end of file. It then sets the event, its four threads
    // finish and waitpid can collect it.
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(ProcessModules, OwnListHoldsLibcAndFlagsDecideTheFields)
{
    // The expected path is the part of the maps line from its first slash. A line ending in
    // "/usr/lib/libc.so.6" gives exactly that text.
    std::string libc;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find("/libc.so") != std::string::npos) {
            libc = line.substr(slash);
            break;
        }
    }
    ASSERT_FALSE(libc.empty());

    OrnDriveLookupContext context;
    OrnModuleEnumerator e;
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    ASSERT_EQ(EnumerateProcessModules(e, pid, kModuleDosPath | kModuleBaseAndSize, context), rc::Ok);
    bool found = false;
    std::shared_ptr<OrnModuleRecord> r;
    // Reset returns Ok when there is a first record and EndReached when there is none, so the loop
    // also copes with an empty list; the found check then fails.
    for (OrnCode step = e.Reset(); step == rc::Ok; step = e.Next()) {
        ASSERT_EQ(e.Current(r), rc::Ok);
        EXPECT_FALSE(r->path.IsEmpty());
        EXPECT_NE(r->base, 0u);
        found = found || Narrow(r->path) == libc;
    }
    EXPECT_TRUE(found) << libc;

    const std::uint32_t sizesOnly = kModuleBaseAndSize;
    // The same enumerator is filled again, and Current works straight after the call without a
    // Reset.
    ASSERT_EQ(EnumerateProcessModules(e, pid, sizesOnly, context), rc::Ok);
    ASSERT_EQ(e.Current(r), rc::Ok);
    EXPECT_TRUE(r->path.IsEmpty());
    EXPECT_NE(r->size, 0u);
    const std::uint32_t none = 0;
    ASSERT_EQ(EnumerateProcessModules(e, pid, none, context), rc::Ok);
    ASSERT_EQ(e.Current(r), rc::Ok);
    EXPECT_TRUE(r->path.IsEmpty());
    EXPECT_EQ(r->base, 0u);
    EXPECT_EQ(r->size, 0u);

    // This pid lies far above the largest one Linux hands out, so the call must fail. The count of
    // zero shows that the list from the call before does not survive the failure.
    EXPECT_LT(EnumerateProcessModules(e, 0xFFFFFFF0u, none, context), 0);
    EXPECT_EQ(e.Count(), 0u);
}

TEST(ProcessNames, ByIdAndOwnModule)
{
    char buf[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
    const std::string exe = buf;
    OrnWideString name;
    ASSERT_EQ(GetProcessNameById(static_cast<std::uint32_t>(getpid()), name), rc::Ok);
    // The name is the last path component without its folder: "/a/b/test" has its last slash at
    // index 4, so the name is "test" and the folder checked below is "/a/b".
    EXPECT_EQ(Narrow(name), exe.substr(exe.rfind('/') + 1));
    EXPECT_LT(GetProcessNameById(0xFFFFFFF0u, name), 0);

    // This code is linked into the test program: its folder is the program's.
    OrnWideString dir;
    ASSERT_EQ(GetOwnModuleDirectory(dir), rc::Ok);
    EXPECT_EQ(Narrow(dir), exe.substr(0, exe.rfind('/')));
    OrnWideString path;
    ASSERT_EQ(GetOwnModulePath(path), rc::Ok);
    EXPECT_EQ(Narrow(path), exe);
    // Any address inside a module selects it. A function linked into the test program must
    // therefore lead to the same folder as the call above.
    ASSERT_EQ(GetModuleDirectory(reinterpret_cast<const void*>(&GetOwnModulePath), dir), rc::Ok);
    EXPECT_EQ(Narrow(dir), exe.substr(0, exe.rfind('/')));
}

} // namespace
