/*
 * Decides from a peer's uid and pid whether it may connect, and keeps the counts this rests on.
 * Refusal only reads them, so an accepted peer must then be passed to Admit, and once to Release
 * when it ends.
 */
#include "platform/framework/msgdisp/OrnMsgBrokerAcceptPolicy.h"

#include <algorithm>

#include <unistd.h>

namespace ornmsg {

bool BrokerAcceptPolicy::Allowed(uid_t uid) const
{
    if (m_options.allowedUids.empty()) {
        return uid == 0 || uid == ::geteuid();
    }
    return std::find(m_options.allowedUids.begin(), m_options.allowedUids.end(), uid) !=
           m_options.allowedUids.end();
}

std::string BrokerAcceptPolicy::Refusal(uid_t uid, pid_t pid) const
{
    if (!Allowed(uid)) {
        return "uid " + std::to_string(uid) + " pid " + std::to_string(pid) + " is not allowed";
    }
    const bool own = IsOwn(pid);
    // With the default options another process is refused once its user holds 960, the broker's
    // own at 1024. The min keeps the unsigned subtraction from wrapping: a cap of 10 with 64 kept
    // gives 0, which refuses every other process.
    const std::size_t userCap =
        own ? m_options.maxConnectionsPerUser
            : m_options.maxConnectionsPerUser -
                  std::min(m_options.connectionsKeptForHost, m_options.maxConnectionsPerUser);
    const auto user = m_perUser.find(uid);
    const std::size_t count = user == m_perUser.end() ? 0 : user->second;
    if (count >= userCap) {
        return "uid " + std::to_string(uid) + " holds " + std::to_string(count) + " connections already";
    }
    const auto process = m_perProcess.find(pid);
    const std::size_t held = process == m_perProcess.end() ? 0 : process->second;
    if (!own && held >= m_options.maxConnectionsPerProcess) {
        return "pid " + std::to_string(pid) + " holds " + std::to_string(held) + " connections already";
    }
    return {};
}

void BrokerAcceptPolicy::Admit(uid_t uid, pid_t pid, bool own)
{
    ++m_perUser[uid];
    if (!own) {
        ++m_perProcess[pid];
    }
}

void BrokerAcceptPolicy::Release(uid_t uid, pid_t pid, bool own)
{
    auto it = m_perUser.find(uid);
    // Entries go at zero, so the map doesn't keep every uid ever seen; Refusal takes a missing
    // entry as 0.
    if (it != m_perUser.end() && --it->second == 0) {
        m_perUser.erase(it);
    }
    if (!own) {
        auto p = m_perProcess.find(pid);
        if (p != m_perProcess.end() && --p->second == 0) {
            m_perProcess.erase(p);
        }
    }
}

void BrokerAcceptPolicy::Clear()
{
    m_perUser.clear();
    m_perProcess.clear();
}

} // namespace ornmsg
