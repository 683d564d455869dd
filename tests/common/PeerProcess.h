// A child process for tests that need a real separate process (a peer that
// leaves, a peer of another user): started without a shell, its stdin and
// stdout on pipes; killed and reaped when the object goes.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct PeerProcess {
    pid_t pid = -1;
    int in = -1;  // its stdin
    int out = -1; // its stdout

    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    // Starts `exe` with the arguments; false when it could not be started.
    bool Start(const std::string& exe, const std::vector<std::string>& args);
    // One line of its output without the line end (empty at end of output).
    std::string ReadLine();
    // Kills it at once (SIGKILL) and reaps it.
    void Kill();
};
