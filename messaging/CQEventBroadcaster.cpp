/*
 * Tags each of the three connection callbacks with its event kind and passes it to every listener
 * in a registry snapshot; if no snapshot can be obtained, the failure is logged and the event is
 * dropped.
 */
#include "messaging/CQEventBroadcaster.h"

#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{8C41E6D2-3B7A-4F95-A0D8-61E2B9C47F03}";

void CQEventBroadcaster::OnEvent0(const GUID* connection)
{
    ORN_LOG_TRACE(m_logger);
    Broadcast(connection, kQevChannelEventFirst);
}

void CQEventBroadcaster::OnConnectionChanged(const GUID* connection)
{
    ORN_LOG_TRACE(m_logger);
    Broadcast(connection, kQevChannelEventConnectionChanged);
}

void CQEventBroadcaster::OnConnectionGone(const GUID* connection)
{
    ORN_LOG_TRACE(m_logger);
    Broadcast(connection, kQevChannelEventConnectionGone);
}

void CQEventBroadcaster::Broadcast(const GUID* connection, std::uint32_t kind)
{
    ORN_LOG_INFO(m_logger, kind);
    IQSubscriptionSnapshot* snapshot = nullptr;
    const OrnCode code = m_subscribers->GetChannelEventSubscribers(&snapshot);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, kind, OrnLogResult{code});
        return;
    }
    const IdPairVector& pairs = snapshot->GetPairs();
    // Listener results are discarded, so a failing listener does not keep the event from the next
    // one. The pairs belong to the snapshot, which is therefore released after the loop.
    for (const auto& pair : pairs) {
        (void)reinterpret_cast<IQChannelEventListener*>(static_cast<std::uintptr_t>(pair.first))
            ->OnChannelEvent(connection, kind);
    }
    snapshot->Release();
}
