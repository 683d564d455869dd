// The broker of the message dispatcher: owns the channels. Every opened
// channel (and every channel monitor) is one Unix stream connection to it.
// The broker gives each connection a random 16-byte id, keeps the addresses
// it listens on, routes sent blocks to the listening connections that match
// the targets, and tells watching monitors about connections that appear,
// change their addresses or leave (also when their process dies). Peers are
// checked by their credentials against an allow-list.
//
// One thread serves every connection with non-blocking sockets: a peer's
// credentials are checked when it is accepted, before anything it sent is
// read (a refused peer gets its refusal and is hung up on at once); bodies
// are taken as their bytes arrive, never reserved from a length header; a
// greeting not complete within the frame time-out ends its connection, and
// so does a frame that stalls for that long (a connection that keeps sending
// is never dropped, however long its frames stay open; a trickle is);
// connections are capped per peer process and per user, with room kept for
// the host's own; the bytes of unfinished frames are capped across all
// connections, and their memory goes back to the system once a frame is
// taken or its connection dropped; when descriptors run out the broker stops
// accepting for a moment instead of spinning. Stop ends within a few
// milliseconds whatever the peers do.
//
// Start, Stop and the testing hooks may be called from any thread, one at a
// time. Failures come back as the library's result codes.
#pragma once

#include "platform/sys/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ornmsg {

class OrnMsgBroker {
public:
    struct Options {
        Options() = default;
        Options(std::string dir, std::vector<uid_t> uids = {})
            : socketDir(std::move(dir)), allowedUids(std::move(uids))
        {
        }

        // Folder of the socket, created with mode 0700; empty: the default
        // folder below the machine root.
        std::string socketDir;
        // User ids allowed to connect; empty: root and the broker's own user.
        std::vector<uid_t> allowedUids;
        // Connections one user may hold at once, the broker's own process's
        // included; further ones are refused.
        std::size_t maxConnectionsPerUser = 1024;
        // Connections one process other than the broker's own may hold at
        // once, so that one peer process can take only its own share.
        std::size_t maxConnectionsPerProcess = 64;
        // Of each user's connections, this many are kept for the broker's
        // own process (the host's plug-in): other processes are refused once
        // their user holds maxConnectionsPerUser minus these.
        std::size_t connectionsKeptForHost = 64;
        // Bytes of unfinished frames the broker buffers for all connections
        // together. Over it, connections of other processes are dropped,
        // those whose frames progressed least recently first (the host's
        // own are counted, never dropped).
        std::size_t maxUnfinishedBytes = 64u * 1024u * 1024u;
        // A greeting not complete within this time ends its connection, and
        // so does a frame that makes no progress for this long (no frame
        // completed and less than 64 KiB received).
        std::uint32_t frameTimeoutMs = 5000;
        // Where refusals and dropped connections are reported (rate-limited);
        // empty: standard error.
        std::function<void(const std::string&)> log;
    };

    explicit OrnMsgBroker(Options options);
    ~OrnMsgBroker();
    OrnMsgBroker(const OrnMsgBroker&) = delete;
    OrnMsgBroker& operator=(const OrnMsgBroker&) = delete;

    // Creates the folder and the socket and starts accepting. AlreadyRunning
    // when a live broker answers on the socket path (a socket file left by
    // one that died is replaced).
    [[nodiscard]] std::int32_t Start();
    // Closes every connection (their channels see the channel close) and
    // stops accepting. Waits for the broker's threads. Removes the socket
    // file only when it is still the one this broker made.
    void Stop();

    std::string SocketPath() const;
    // Number of connections present (channels and monitors).
    std::size_t ConnectionCountForTesting() const;
    // Every accepted connection, greeted or not.
    std::size_t AcceptedCountForTesting() const;
    // Bytes held in the input buffers of all connections.
    std::size_t BufferedBytesForTesting() const;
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
