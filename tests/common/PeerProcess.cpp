/*
 * Start spawns the child with two pipes as its stdin and stdout and keeps the parent's ends in the
 * object; ReadLine takes the child's output from there, and the destructor closes both ends before
 * it kills and reaps.
 */
#include "tests/common/PeerProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PeerProcess::~PeerProcess()
{
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0) {
        ::close(out);
    }
    Kill();
}

bool PeerProcess::Start(const std::string& exe, const std::vector<std::string>& args)
{
    int inPipe[2];
    int outPipe[2];
    // Close-on-exec leaves the child only the copies made by dup2; an inherited write end of its
    // own stdin would keep it from ever seeing end of input.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in = inPipe[1];
    out = outPipe[0];
    if (rc != 0) {
        pid = -1;
    }
    return rc == 0;
}

std::string PeerProcess::ReadLine()
{
    std::string line;
    char c;
    // Reads single bytes so that nothing after the line end is taken from the next call.
    while (::read(out, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

void PeerProcess::Kill()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Makes a second Kill do nothing, as a reaped pid may be reused.
        pid = -1;
    }
}
