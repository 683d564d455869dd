/*
 * Collects the targets of a message in sets, appends them to a caller's vectors on request, and
 * turns a wire record into the payload of a sender.
 */
#include "messaging/CQMessageParameterSet.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "messaging/CQWireRecords.h"

#include <new>

namespace {

// Appends to out without clearing it, so entries already there stay in front. A push_back that
// throws midway leaves the items copied so far in out.
template <class Set, class T>
OrnCode Append(const Set& set, std::vector<T>& out)
{
    return OrnCallGuarded([&]() -> OrnCode {
        for (const auto& item : set) {
            out.push_back(item);
        }
        return rc::Ok;
    });
}

} // namespace

OrnCode CQMessageParameterSet::AddConnection(const GUID& connection)
{
    return OrnCallGuarded([&]() -> OrnCode {
        // An id that the set already holds changes nothing and still gives Ok.
        m_connections.insert(connection);
        return rc::Ok;
    });
}

OrnCode CQMessageParameterSet::AddPair(std::uint32_t address, std::uint32_t qualifier)
{
    return OrnCallGuarded([&]() -> OrnCode {
        // The whole pair is the key: {5, 1} and {5, 2} are both kept, while a second {5, 1} is
        // dropped.
        m_pairs.emplace(address, qualifier);
        return rc::Ok;
    });
}

std::int32_t CQMessageParameterSet::GetConnections(std::vector<GUID>& out) { return Append(m_connections, out); }

std::int32_t CQMessageParameterSet::GetAddresses(std::vector<ornmsg::AddressPair>& out)
{
    return OrnCallGuarded([&]() -> OrnCode {
        for (const auto& [address, qualifier] : m_pairs) {
            out.push_back({address, qualifier});
        }
        return rc::Ok;
    });
}

std::int32_t CQMessageParameterSet::GetSecondConnections(std::vector<GUID>& out) { return Append(m_second, out); }

OrnCode EncodeToSender(ornmsg::IOrnMsgSender* sender, const IQWireRecord& record)
{
    ByteVector bytes;
    ORN_RETURN_IF_FAILED(WireSerializeToBlob(record, bytes));
    // The payload points into the local bytes, which are freed when this function returns.
    return sender->SetPayload({bytes.Data(), bytes.Size()});
}
