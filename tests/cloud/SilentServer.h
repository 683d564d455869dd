// A loopback server that takes connections and never answers: an account
// server (or any HTTPS peer) that holds a request for ever. It reads
// nothing, so a client waits in its TLS handshake until it gives up or is
// cancelled. Destruction closes every connection it took.
//
// One thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class SilentServer {
public:
    SilentServer() = default;
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer()
    {
        for (int fd : m_taken) {
            ::close(fd);
        }
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }

    // Listens on 127.0.0.1 at a port the system picks.
    bool Start()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        m_port = ntohs(address.sin_port);
        return true;
    }
    std::u16string BaseUrl() const
    {
        const std::string url = "https://127.0.0.1:" + std::to_string(m_port);
        return std::u16string(url.begin(), url.end());
    }
    // Takes the next connection and keeps it open, unanswered; false when
    // none came within the limit.
    bool WaitForConnection(std::chrono::milliseconds limit)
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        m_taken.push_back(fd);
        return true;
    }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};
