// One request to one address of the channel. Send delivers it in collect
// mode and gathers the reply list of every connection that received it and
// listens on the address; SendStreaming delivers it in stream mode and
// hands the answers to a streaming call as they arrive. Every send makes a
// new random call id; payload and option word stay for the next send.
#pragma once

#include "messaging/MessageCallInterfaces.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <mutex>

class CQMessageCall final : public OrnRefCounted<IQMessageCall> {
public:
    [[nodiscard]] static OrnCode Create(IQMessageCall** out, std::uint32_t targetAddress,
                                        std::uint32_t ownClientId, ornmsg::IOrnMsgChannel* channel,
                                        ornmsg::IOrnMsgChannelMonitor* monitor,
                                        IQStreamingCallRegistry* registry, IOrnRefCounted* registryOwner,
                                        OrnLogger* logger, std::atomic<std::uint32_t>* counter);

    [[nodiscard]] OrnCode SetPayload(ornmsg::ConstBytes bytes) override;
    [[nodiscard]] OrnCode SetOption(std::uint32_t option) override;
    [[nodiscard]] OrnCode Send(ornmsg::IOrnMsgTargets* targets, QueuedMessageVector* answers,
                               GuidVector* silent, std::uint32_t budget, MsgAbort* abort,
                               std::uint32_t sendTimeout) override;
    [[nodiscard]] OrnCode SendStreaming(ornmsg::IOrnMsgTargets* targets, IQStreamingReplyHandler* handler,
                                        IQStreamingCall** out, std::uint32_t budget, MsgAbort* abort,
                                        std::uint32_t sendTimeout) override;

private:
    CQMessageCall(std::uint32_t targetAddress, std::uint32_t ownClientId, ornmsg::IOrnMsgChannel* channel,
                  ornmsg::IOrnMsgChannelMonitor* monitor, IQStreamingCallRegistry* registry,
                  IOrnRefCounted* registryOwner, OrnLogger* logger, std::atomic<std::uint32_t>* counter);
    ~CQMessageCall() override;
    // Builds the request and its sender: call id, payload, option.
    [[nodiscard]] OrnCode Prepare(bool collect, GUID& callId, OrnPtr<ornmsg::IOrnMsgSender>& sender);

    std::atomic<std::uint32_t>* m_counter;
    OrnLogger* m_logger;
    std::uint32_t m_targetAddress;
    std::uint32_t m_ownClientId;
    IQStreamingCallRegistry* m_registry;
    OrnPtr<IOrnRefCounted> m_registryOwner;
    std::mutex m_lock;
    ByteVector m_payload;
    std::uint32_t m_option = 0;
    OrnPtr<ornmsg::IOrnMsgChannel> m_channel;
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> m_monitor;
};
