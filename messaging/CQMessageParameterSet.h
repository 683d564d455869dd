// The targets of one send: connection ids, {address, qualifier} pairs and a
// second set of connection ids, each handed out in ascending order
// (connection ids byte-wise, pairs by address then qualifier).
#pragma once

#include "messaging/RequestRoutingTypes.h"

#include <set>
#include <utility>

class CQMessageParameterSet final : public ornmsg::IOrnMsgTargets {
public:
    CQMessageParameterSet() = default;
    explicit CQMessageParameterSet(const GUID& connection) { m_connections.insert(connection); }

    [[nodiscard]] OrnCode AddConnection(const GUID& connection);
    [[nodiscard]] OrnCode AddPair(std::uint32_t address, std::uint32_t qualifier);

    std::int32_t GetConnections(std::vector<GUID>& out) override;
    std::int32_t GetAddresses(std::vector<ornmsg::AddressPair>& out) override;
    std::int32_t GetSecondConnections(std::vector<GUID>& out) override;

private:
    std::set<GUID, GuidByteLess> m_connections;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_pairs;
    std::set<GUID, GuidByteLess> m_second;
};

// Serializes the record and hands the bytes to the sender.
class IQWireRecord;
[[nodiscard]] OrnCode EncodeToSender(ornmsg::IOrnMsgSender* sender, const IQWireRecord& record);
