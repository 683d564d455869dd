// The sink that the dispatch client subscribes on the channel monitor: every
// connection event of the channel is passed, with its kind, to every
// subscribed channel-event listener. Owned and deleted by the dispatch
// client; it takes no lock and relies on the registry's snapshot.
#pragma once

#include "messaging/IQChannelEventListener.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

class CQEventBroadcaster final : public ornmsg::IOrnMsgConnectionSink {
public:
    CQEventBroadcaster(IQChannelEventRegistry* subscribers, OrnLogger* logger)
        : m_logger(logger), m_subscribers(subscribers)
    {
    }
    virtual ~CQEventBroadcaster() = default;

    void OnEvent0(const GUID* connection) override;
    void OnConnectionChanged(const GUID* connection) override;
    void OnConnectionGone(const GUID* connection) override;

private:
    void Broadcast(const GUID* connection, std::uint32_t kind);

    OrnLogger* m_logger;
    IQChannelEventRegistry* m_subscribers;
};
