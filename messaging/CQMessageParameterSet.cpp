#include "messaging/CQMessageParameterSet.h"

#include "messaging/CQWireRecords.h"

#include <new>

namespace {

template <class Set, class T>
OrnCode Append(const Set& set, std::vector<T>& out)
{
    try {
        for (const auto& item : set) {
            out.push_back(item);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

} // namespace

OrnCode CQMessageParameterSet::AddConnection(const GUID& connection)
{
    try {
        m_connections.insert(connection);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQMessageParameterSet::AddPair(std::uint32_t address, std::uint32_t qualifier)
{
    try {
        m_pairs.emplace(address, qualifier);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

std::int32_t CQMessageParameterSet::GetConnections(std::vector<GUID>& out) { return Append(m_connections, out); }

std::int32_t CQMessageParameterSet::GetAddresses(std::vector<ornmsg::AddressPair>& out)
{
    try {
        for (const auto& [address, qualifier] : m_pairs) {
            out.push_back({address, qualifier});
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

std::int32_t CQMessageParameterSet::GetSecondConnections(std::vector<GUID>& out) { return Append(m_second, out); }

OrnCode EncodeToSender(ornmsg::IOrnMsgSender* sender, const IQWireRecord& record)
{
    ByteVector bytes;
    const OrnCode code = WireSerializeToBlob(record, bytes);
    if (OrnFailed(code)) {
        return code;
    }
    return sender->SetPayload({bytes.Data(), bytes.Size()});
}
