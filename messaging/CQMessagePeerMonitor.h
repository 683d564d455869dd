// Makes the answering side of a request from another connection wait, once
// its replies are sent, until the requester acknowledges them, leaves, stops
// listening on its reply address, or 2000 ms pass. The wait happens in the
// monitor's destruction, on the thread that delivered the request. The
// abort given to Create, once set, ends the wait (the answering side's stop
// sets it); it must outlive the monitor.
#pragma once

#include "messaging/CQMsgEvent.h"
#include "messaging/RequestRoutingTypes.h"
#include "platform/framework/log/OrnLogger.h"

class CQMessagePeerMonitor final : public OrnRefCounted<IOrnRefCounted> {
public:
    [[nodiscard]] static OrnCode Create(CQMessagePeerMonitor** out, ornmsg::IOrnMsgChannel* channel,
                                        ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId,
                                        const GUID& requester, std::uint32_t replyAddress,
                                        std::uint32_t ownClientId, OrnLogger* logger, std::uint32_t budget,
                                        MsgAbort* abort);

    // How the destruction waits for the acknowledgment; tests replace it to
    // see the bound without spending it.
    using AckWait = OrnCode (*)(CQMsgEvent& acknowledged, std::uint32_t timeoutMs);
    static void SetAckWaitForTesting(AckWait wait);

private:
    CQMessagePeerMonitor(ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId,
                         const GUID& requester, std::uint32_t replyAddress, std::uint32_t ownClientId,
                         OrnLogger* logger);
    ~CQMessagePeerMonitor() override;
    [[nodiscard]] OrnCode Start(std::uint32_t budget, MsgAbort* abort);
    bool RequesterStillListens();
    static void WakeOnAbort(void* self);

    // The callbacks only set the event (the address question of a change is
    // answered from the monitor's table), so they run on the connections'
    // reader threads: the wait for the acknowledgment never depends on a
    // free delivery thread of the pool the waiting thread belongs to.
    struct Receiver final : ornmsg::IOrnMsgReceiver, ornmsg::IOrnMsgInlineCallbacks {
        CQMessagePeerMonitor* self = nullptr;
        void OnMessage(std::uint32_t address, const GUID* sender, const ornmsg::ConstBytes* bytes) override;
    };
    struct ConnectionSink final : ornmsg::IOrnMsgConnectionSink, ornmsg::IOrnMsgInlineCallbacks {
        CQMessagePeerMonitor* self = nullptr;
        void OnConnectionChanged(const GUID* connection) override;
        void OnConnectionGone(const GUID* connection) override;
    };
    struct ChannelSink final : ornmsg::IOrnMsgChannelSink, ornmsg::IOrnMsgInlineCallbacks {
        CQMessagePeerMonitor* self = nullptr;
        void OnChannelClosed() override;
    };

    OrnLogger* m_logger;
    std::uint32_t m_ownClientId;
    std::uint32_t m_replyAddress;
    GUID m_callId;
    GUID m_requester;
    bool m_started = false;
    CQMsgEvent m_event{true, false};
    MsgAbort* m_abort = nullptr; // with a waker that sets m_event once started
    std::uint64_t m_abortWaker = 0;
    bool m_wakerAdded = false;
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> m_monitor;
    OrnPtr<ornmsg::IOrnMsgChannel> m_channel;
    OrnPtr<ornmsg::IOrnMsgHandle> m_listen;
    OrnPtr<ornmsg::IOrnMsgHandle> m_channelSubscription;
    OrnPtr<ornmsg::IOrnMsgHandle> m_monitorSubscription;
    Receiver m_receiver;
    ConnectionSink m_connectionSink;
    ChannelSink m_channelSink;
};
