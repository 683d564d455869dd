// Who may connect to the broker: a peer's credentials against the
// allow-list, and the caps on the connections one user and one process may
// hold. The host itself and every allowed peer may run as one user: one
// process gets only its own share, and the user's last places are kept for
// the host's own connections. Used on the broker's loop thread, or under the
// broker's lock.
#pragma once

#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include <cstddef>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace ornmsg {

class BrokerAcceptPolicy {
public:
    // The options must outlive the policy.
    explicit BrokerAcceptPolicy(const OrnMsgBroker::Options& options) : m_options(options) {}

    // The broker's own process: its connections count per user only.
    void SetOwnPid(pid_t pid) { m_ownPid = pid; }
    bool IsOwn(pid_t pid) const { return pid == m_ownPid; }

    // Empty when a peer with these credentials may connect now; otherwise
    // why it is refused, for the log.
    std::string Refusal(uid_t uid, pid_t pid) const;
    // Counts an accepted connection, and forgets it again when it ends
    // (own: of the broker's own process when it was accepted).
    void Admit(uid_t uid, pid_t pid, bool own);
    void Release(uid_t uid, pid_t pid, bool own);
    void Clear();

private:
    bool Allowed(uid_t uid) const;

    const OrnMsgBroker::Options& m_options;
    pid_t m_ownPid = 0;
    std::unordered_map<uid_t, std::size_t> m_perUser;
    std::unordered_map<pid_t, std::size_t> m_perProcess; // other processes than m_ownPid
};

} // namespace ornmsg
