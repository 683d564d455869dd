// Owns one POSIX file descriptor and closes it when it goes, unless it was
// released first. One owner at a time; no lock.
#pragma once

#include <unistd.h>

class OrnScopedFd {
public:
    explicit OrnScopedFd(int fd = -1) noexcept : m_fd(fd) {}
    ~OrnScopedFd() { Reset(); }
    OrnScopedFd(const OrnScopedFd&) = delete;
    OrnScopedFd& operator=(const OrnScopedFd&) = delete;

    int Get() const noexcept { return m_fd; }
    // Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1) noexcept
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }
    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept
    {
        const int out = m_fd;
        m_fd = -1;
        return out;
    }

private:
    int m_fd;
};
