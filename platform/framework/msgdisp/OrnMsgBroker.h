// The broker of the message dispatcher: owns the channels. Every opened
// channel (and every channel monitor) is one Unix stream connection to it.
// The broker gives each connection a random 16-byte id, keeps the addresses
// it listens on, routes sent blocks to the listening connections that match
// the targets, and tells watching monitors about connections that appear,
// change their addresses or leave (also when their process dies). Peers are
// checked by their credentials against an allow-list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/Guid.h"

#include <sys/types.h>

namespace ornmsg {

class OrnMsgBroker {
public:
    struct Options {
        // Folder of the socket, created with mode 0700; empty: the default
        // folder below the machine root.
        std::string socketDir;
        // User ids allowed to connect; empty: root and the broker's own user.
        std::vector<uid_t> allowedUids;
    };

    explicit OrnMsgBroker(Options options);
    ~OrnMsgBroker();
    OrnMsgBroker(const OrnMsgBroker&) = delete;
    OrnMsgBroker& operator=(const OrnMsgBroker&) = delete;

    // Creates the folder and the socket and starts accepting.
    std::int32_t Start();
    // Closes every connection (their channels see the channel close) and
    // stops accepting. Waits for the broker's threads.
    void Stop();

    std::string SocketPath() const;
    // Number of connections present (channels and monitors).
    std::size_t ConnectionCountForTesting() const;
    // Hangs up on one connection as if its process had died.
    void DropConnectionForTesting(const GUID& id);

    // <machine root>/run/msgdisp
    static std::string DefaultSocketDir();
    static std::string DefaultSocketPath();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ornmsg
