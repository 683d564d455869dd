// Interfaces of outgoing requests: a call (collect or stream mode), the
// streaming call that stream mode creates, and the caller's reply handler.
#pragma once

#include "messaging/CQMsgEvent.h"
#include "messaging/RequestRoutingTypes.h"

class IQStreamingReplyHandler : public IOrnRefCounted {
public:
    // Once per delivery, as it arrives.
    virtual void OnReply(std::uint32_t result, const GUID* connection, const ornmsg::ConstBytes* bytes) = 0;
    // Once, when the call is finished (not when it was abandoned).
    virtual void OnComplete(std::uint32_t result, const QueuedMessageVector* answers,
                            const GuidVector* silentConnections) = 0;
};

class IQStreamingCall : public IOrnRefCounted {
public:
    virtual CQMsgEvent* GetFinishedEvent() = 0;
    [[nodiscard]] virtual OrnCode Close() = 0;
    [[nodiscard]] virtual OrnCode Start(const GuidVector& delivered, std::uint32_t budget,
                                        MsgAbort* abort) = 0;
    virtual bool IsFinished() = 0;
    virtual void Abandon() = 0;
};

class IQMessageCall : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode SetPayload(ornmsg::ConstBytes bytes) = 0;
    [[nodiscard]] virtual OrnCode SetOption(std::uint32_t option) = 0;
    // Sends the request in collect mode and waits until every connection
    // expected to answer has answered or left, or the budget, the abort or
    // the closing of the channel ends the wait.
    [[nodiscard]] virtual OrnCode Send(ornmsg::IOrnMsgTargets* targets, QueuedMessageVector* answers,
                                       GuidVector* silent, std::uint32_t budget, MsgAbort* abort,
                                       std::uint32_t sendTimeout) = 0;
    // Sends the request in stream mode; the answers go to the handler.
    [[nodiscard]] virtual OrnCode SendStreaming(ornmsg::IOrnMsgTargets* targets,
                                                IQStreamingReplyHandler* handler, IQStreamingCall** out,
                                                std::uint32_t budget, MsgAbort* abort,
                                                std::uint32_t sendTimeout) = 0;
};

// What the client offers its calls: registering a streaming call.
class IQStreamingCallRegistry {
public:
    [[nodiscard]] virtual OrnCode RegisterStreamingCall(IQStreamingCall** out,
                                                        IQStreamingReplyHandler* handler, const GUID& callId,
                                                        std::uint32_t targetAddress, std::uint32_t budget,
                                                        MsgAbort* abort) = 0;

protected:
    ~IQStreamingCallRegistry() = default;
};
