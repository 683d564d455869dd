/*
 * Ties connections to one shared record per channel name through c.chan, set by Join. Detach must
 * run before Leave, which clears that pointer.
 */
#include "platform/framework/msgdisp/OrnMsgBrokerChannelTable.h"

#include <algorithm>

namespace ornmsg {

void BrokerChannelTable::Join(BrokerConn& c)
{
    auto [it, fresh] = m_channels.try_emplace(c.channel);
    if (fresh) {
        // With the counter at 7 a new channel starts at 7 and its next event gets at least 8.
        it->second.serial = m_serialCounter;
    }
    ++it->second.users;
    // The pointer survives later joins: an unordered_map doesn't move its elements when it
    // rehashes.
    c.chan = &it->second;
}

void BrokerChannelTable::AddListener(BrokerConn& c, std::uint32_t address)
{
    c.chan->listeners[address].emplace(c.id, &c);
}

void BrokerChannelTable::RemoveListener(BrokerConn& c, std::uint32_t address)
{
    auto it = c.chan->listeners.find(address);
    if (it != c.chan->listeners.end()) {
        it->second.erase(c.id);
        if (it->second.empty()) {
            c.chan->listeners.erase(it);
        }
    }
}

void BrokerChannelTable::Detach(BrokerConn& c)
{
    for (std::uint32_t a : c.addresses) {
        RemoveListener(c, a);
    }
    BrokerChannel& ch = *c.chan;
    if (auto m = std::find(ch.monitors.begin(), ch.monitors.end(), &c); m != ch.monitors.end()) {
        ch.monitors.erase(m);
    }
}

void BrokerChannelTable::Leave(BrokerConn& c)
{
    BrokerChannel& ch = *c.chan;
    c.chan = nullptr;
    if (--ch.users == 0) {
        m_channels.erase(c.channel);
    }
}

} // namespace ornmsg
