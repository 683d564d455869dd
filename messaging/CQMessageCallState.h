// The bookkeeping of one sent request: the reply list of every connection
// that answered (first list per connection only), the connections that left,
// a changed event and a cancel event (the channel closed).
#pragma once

#include "messaging/CQMsgEvent.h"
#include "messaging/CQWireRecords.h"
#include "messaging/RequestRoutingTypes.h"
#include "platform/framework/log/OrnLogger.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

class CQMessageCallState final : public OrnRefCounted<IOrnRefCounted> {
public:
    using ConnectionSet = std::set<GUID, GuidByteLess>;

    [[nodiscard]] static OrnCode Create(CQMessageCallState** out, OrnLogger* logger);

    virtual void Cancel();
    virtual void MarkConnectionGone(const GUID& connection);
    [[nodiscard]] virtual OrnCode AddReplies(const GUID& connection, const CQWireReplyList& list);
    // Waits until every expected connection has answered or left; answers
    // come grouped by connection in byte-wise order of the ids, each group in
    // the replier's handler order. Silent connections (expected, without an
    // answer) are reported on every return when asked for.
    [[nodiscard]] virtual OrnCode Wait(const ConnectionSet& expected, QueuedMessageVector* answers,
                                       GuidVector* silent, std::uint32_t budget, MsgAbort* abort);

private:
    CQMessageCallState() = default;
    ~CQMessageCallState() override = default;
    [[nodiscard]] OrnCode Collect(const ConnectionSet& expected, QueuedMessageVector* answers);

    OrnLogger* m_logger = nullptr;
    std::mutex m_lock;
    std::map<GUID, std::unique_ptr<CQWireReplyList>, GuidByteLess> m_answers;
    ConnectionSet m_departed;
    CQMsgEvent m_changed{false, true};
    CQMsgEvent m_cancel{true, false};
};
