// The broker's channels by name: for each, the greeted connections that use
// it, its watching monitors, its listeners indexed by address, and the stamp
// of its latest event. A channel lives while connections use it. Used on the
// broker's loop thread, or under the broker's lock.
#pragma once

#include "platform/framework/msgdisp/OrnMsgBrokerConn.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ornmsg {

// What the broker keeps per channel name while connections use it.
struct BrokerChannel {
    // The stamp of the channel's latest event. Stamps come from one counter
    // of the broker, so they only grow, also when a name is used again.
    std::uint64_t serial = 0;
    std::size_t users = 0;             // greeted connections (channels and monitors)
    std::vector<BrokerConn*> monitors; // watching monitors
    // Channel connections per address they listen on.
    std::unordered_map<std::uint32_t, std::map<Guid, BrokerConn*, GuidLess>> listeners;
};

class BrokerChannelTable {
public:
    // A connection just greeted joins the channel it named (c.chan is set).
    void Join(BrokerConn& c);
    // The listener index of c's channel; c's own address set is the caller's.
    void AddListener(BrokerConn& c, std::uint32_t address);
    void RemoveListener(BrokerConn& c, std::uint32_t address);
    void AddMonitor(BrokerConn& c) { c.chan->monitors.push_back(&c); }
    // A greeted connection ends: its addresses and its monitor place go.
    void Detach(BrokerConn& c);
    // Then it leaves its channel, which goes with its last user.
    void Leave(BrokerConn& c);
    // Gives the channel its next event's stamp.
    std::uint64_t NextStamp(BrokerChannel& ch) { return ch.serial = ++m_serialCounter; }
    void Clear() { m_channels.clear(); }

private:
    std::unordered_map<std::u16string, BrokerChannel> m_channels;
    std::uint64_t m_serialCounter = 0;
};

} // namespace ornmsg
