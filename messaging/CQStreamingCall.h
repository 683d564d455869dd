// The requesting side of a stream-mode request: every handler's delivery is
// handed to the caller's reply handler as it arrives, and the handler is told
// once when every connection that listens on the target address has sent its
// last delivery or left, or the channel closed, or the call was closed or
// destroyed. Deliveries may arrive before Start; a last one is remembered.
#pragma once

#include "messaging/MessageCallInterfaces.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <mutex>
#include <set>

class CQStreamingCall final : public OrnRefCounted<IQStreamingCall> {
public:
    [[nodiscard]] static OrnCode Create(IQStreamingCall** out, IQStreamingReplyHandler* handler,
                                        ornmsg::IOrnMsgChannel* channel,
                                        ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId,
                                        std::uint32_t targetAddress, std::uint32_t ownClientId,
                                        OrnLogger* logger, std::atomic<std::uint32_t>* counter,
                                        std::uint32_t budget, MsgAbort* abort);

    CQMsgEvent* GetFinishedEvent() override { return &m_finishedEvent; }
    [[nodiscard]] OrnCode Close() override;
    [[nodiscard]] OrnCode Start(const GuidVector& delivered, std::uint32_t budget, MsgAbort* abort) override;
    bool IsFinished() override;
    void Abandon() override;

private:
    CQStreamingCall(IQStreamingReplyHandler* handler, ornmsg::IOrnMsgChannel* channel,
                    ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId, std::uint32_t targetAddress,
                    std::uint32_t ownClientId, OrnLogger* logger, std::atomic<std::uint32_t>* counter);
    ~CQStreamingCall() override;
    [[nodiscard]] OrnCode Init(std::uint32_t budget, MsgAbort* abort);
    // Caller holds m_lock.
    [[nodiscard]] OrnCode Finish(std::uint32_t result);
    void ConnectionDone(const GUID& connection);
    void ReleaseRegistrations();

    void OnDelivery(const GUID& sender, const ornmsg::ConstBytes& bytes);
    void OnConnectionChanged(const GUID& connection);

    struct Receiver final : ornmsg::IOrnMsgReceiver {
        CQStreamingCall* self = nullptr;
        void OnMessage(std::uint32_t, const GUID* sender, const ornmsg::ConstBytes* bytes) override
        {
            self->OnDelivery(*sender, *bytes);
        }
    };
    struct ConnectionSink final : ornmsg::IOrnMsgConnectionSink {
        CQStreamingCall* self = nullptr;
        void OnConnectionChanged(const GUID* connection) override { self->OnConnectionChanged(*connection); }
        void OnConnectionGone(const GUID* connection) override { self->ConnectionDone(*connection); }
    };
    struct ChannelSink final : ornmsg::IOrnMsgChannelSink {
        CQStreamingCall* self = nullptr;
        void OnChannelClosed() override;
    };

    using ConnectionSet = std::set<GUID, GuidByteLess>;

    std::atomic<std::uint32_t>* m_counter;
    OrnLogger* m_logger;
    std::uint32_t m_ownClientId;
    std::uint32_t m_targetAddress;
    GUID m_callId;
    std::recursive_mutex m_lock;
    CQMsgEvent m_finishedEvent{true, false};
    bool m_finished = false;
    ConnectionSet m_pending;
    ConnectionSet m_finishedBeforeStart;
    GuidVector m_silent;
    QueuedMessageVector m_answers;
    OrnPtr<IQStreamingReplyHandler> m_handler;
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> m_monitor;
    OrnPtr<ornmsg::IOrnMsgChannel> m_channel;
    // Released outside m_lock: each release waits for its callbacks.
    std::mutex m_registrationsLock;
    OrnPtr<ornmsg::IOrnMsgHandle> m_listen;
    OrnPtr<ornmsg::IOrnMsgHandle> m_channelSubscription;
    OrnPtr<ornmsg::IOrnMsgHandle> m_monitorSubscription;
    Receiver m_receiver;
    ConnectionSink m_connectionSink;
    ChannelSink m_channelSink;
};
