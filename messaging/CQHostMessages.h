// The messages that the module's typed senders build (implementations of
// IQHostMessage over one payload record), and the decoded form of the
// replies a request collected.
#pragma once

#include "base/containers/OrnVector.h"
#include "messaging/IQHostMessage.h"
#include "messaging/MsgPayload.h"

#include <cstdint>

// Appends a record's blob (version 1 and the fields) through a writable
// buffer reference.
[[nodiscard]] OrnCode AppendPayloadBlob(CQMsgPayload& payload, OrnMutableBufferRef& buffer);

struct QevMessageTimes {
    std::uint32_t timeout = 5000;
    std::uint32_t options = 0;
    std::uint32_t sendTimeout = 5000;
};

// A notification (Request false) or a request carrying one payload record.
// A request keeps the raw replies that the call layer hands to it.
template <class Payload, bool Request>
class CQHostMessage final : public IQHostMessage {
public:
    CQHostMessage(std::uint32_t id, std::uint32_t target, QevMessageTimes times = {})
        : m_id(id), m_target(target), m_times(times)
    {
    }

    std::uint32_t GetId() override { return m_id; }
    std::uint32_t GetTarget() override { return m_target; }
    [[nodiscard]] OrnCode SerializePayload(OrnMutableBufferRef buffer) override
    {
        return AppendPayloadBlob(payload, buffer);
    }
    std::uint32_t GetTimeout() override { return m_times.timeout; }
    std::uint32_t GetOptions() override { return m_times.options; }
    std::uint32_t GetSendTimeout() override { return m_times.sendTimeout; }
    [[nodiscard]] OrnCode ReadReplies(const QueuedMessage& reply) override
    {
        if constexpr (!Request) {
            return rc::NotImplemented;
        } else {
            QueuedMessage copy;
            const OrnCode code = QueuedMessage::Assign(copy, reply);
            return OrnFailed(code) ? code : replies.PushBackSwap(copy);
        }
    }

    Payload payload;
    QueuedMessageVector replies; // requests only

private:
    std::uint32_t m_id;
    std::uint32_t m_target;
    QevMessageTimes m_times;
};

using CQHostNotification = CQHostMessage<CQMsgPayloadEmpty, false>;
using CQHostBlobNotification = CQHostMessage<CQMsgPayloadBlob, false>;
using CQHostTextNotification = CQHostMessage<CQMsgPayloadString, false>;
using CQHostBlobRequest = CQHostMessage<CQMsgPayloadBlob, true>;
using CQHostTextRequest = CQHostMessage<CQMsgPayloadString, true>;
using CQHostStringPairRequest = CQHostMessage<CQMsgPayloadStringPair, true>;

// One decoded reply: the answering side's payload, connection and result.
template <class Payload>
struct CQHostReplyEntryT {
    Payload payload;
    GUID connection{};
    std::int32_t result = 0;
};

using CQHostEmptyReplyEntry = CQHostReplyEntryT<CQMsgPayloadEmpty>;
using CQHostReplyEntry = CQHostReplyEntryT<CQMsgPayloadString>;
using CQHostPairReplyEntry = CQHostReplyEntryT<CQMsgPayloadStringPair>;

// The decoded replies of one request, owned.
template <class Payload>
class CQHostReplyList {
public:
    using Entry = CQHostReplyEntryT<Payload>;

    CQHostReplyList() = default;
    ~CQHostReplyList() { Clear(); }
    CQHostReplyList(const CQHostReplyList&) = delete;
    CQHostReplyList& operator=(const CQHostReplyList&) = delete;

    // Decodes every raw reply, in order, after emptying the list. The first
    // payload that does not decode ends it with that code; entries made so
    // far stay.
    [[nodiscard]] OrnCode Decode(const QueuedMessageVector& raw)
    {
        Clear();
        for (const QueuedMessage& reply : raw) {
            auto* entry = new (std::nothrow) Entry;
            if (entry == nullptr) {
                return rc::OutOfMemory;
            }
            entry->connection = reply.connection;
            entry->result = static_cast<std::int32_t>(reply.result);
            OrnCode code = OrnDeserializeFromBlob(entry->payload, reply.bytes.Data(), reply.bytes.Size());
            if (OrnSucceeded(code)) {
                code = m_entries.PushBack(entry);
            }
            if (OrnFailed(code)) {
                delete entry;
                return code;
            }
        }
        return rc::Ok;
    }

    std::size_t Size() const { return m_entries.Size(); }
    Entry& operator[](std::size_t i) const { return *m_entries[i]; }

private:
    void Clear()
    {
        for (Entry* entry : m_entries) {
            delete entry;
        }
        m_entries.EraseRange(m_entries.begin(), m_entries.end());
    }

    OrnVector<Entry*> m_entries;
};
