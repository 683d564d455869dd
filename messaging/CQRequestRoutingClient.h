// The module's request and reply layer on a dispatcher channel: one handler
// list per request address (listened on while it has handlers), incoming
// requests answered on the dispatcher's threads in collect mode (one reply
// list per request) or stream mode (one delivery per handler), and calls
// that send requests and collect their answers. Its first slots pass the
// channel's own operations through.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "codesign/verify/CQTracedObjectFactory.h"
#include "messaging/CQMsgEvent.h"
#include "messaging/CQRequestHandlerList.h"
#include "messaging/MessageCallInterfaces.h"
#include "platform/framework/log/OrnLogger.h"

#include <map>
#include <mutex>
#include <vector>

class CQWireMessage;
// The logging object factory of the code-signature subsystem.

class IQRequestRoutingClient : public IOrnRefCounted {
public:
    virtual const GUID* GetConnectionId() = 0;
    virtual std::int32_t ReservedSlot5() = 0;
    virtual const char16_t* GetName() = 0;
    virtual std::int32_t ReservedSlot7() = 0;
    virtual std::int32_t Subscribe(ornmsg::IOrnMsgChannelSink* sink, ornmsg::IOrnMsgHandle** out) = 0;
    // Adds a handler for a request address; releasing the handle removes it.
    [[nodiscard]] virtual OrnCode RegisterRequestHandler(std::uint32_t address, IQRequestHandler* handler,
                                                         IOrnRefCounted** out, std::uint32_t budget,
                                                         MsgAbort* abort) = 0;
    [[nodiscard]] virtual OrnCode CreateCall(IQMessageCall** out, std::uint32_t address) = 0;
    // A new traced object factory with the client's logger: module files it
    // loads pass the signature check.
    [[nodiscard]] virtual OrnCode CreateObjectFactory(CQTracedObjectFactory** out) = 0;
    [[nodiscard]] virtual OrnCode CreateHandlerList(IQRequestHandlerList** out) = 0;
    // The first step of a stop: ends the waits of answered requests for
    // their acknowledgments, and later requests are answered without one.
    // Releasing a registration waits for the requests being answered, so
    // a stop cancels before it releases.
    virtual void CancelAcknowledgmentWaits() = 0;
};

class CQRequestRoutingClient final : public OrnRefCounted<IQRequestRoutingClient>, private IQStreamingCallRegistry {
public:
    // Over an opened channel. Without a dispatcher the client makes its own
    // (for its channel monitor).
    [[nodiscard]] static OrnCode CreateClient(IQRequestRoutingClient** out, ornmsg::IOrnMsgChannel* channel,
                                              OrnLogger* logger, std::uint32_t clientId);
    [[nodiscard]] static OrnCode CreateWithOptions(IQRequestRoutingClient** out,
                                                   ornmsg::IOrnMsgChannel* channel,
                                                   ornmsg::IOrnMsgDispatcher* dispatcher, OrnLogger* logger,
                                                   std::uint32_t clientId);

    const GUID* GetConnectionId() override;
    std::int32_t ReservedSlot5() override;
    const char16_t* GetName() override;
    std::int32_t ReservedSlot7() override;
    std::int32_t Subscribe(ornmsg::IOrnMsgChannelSink* sink, ornmsg::IOrnMsgHandle** out) override;
    [[nodiscard]] OrnCode RegisterRequestHandler(std::uint32_t address, IQRequestHandler* handler,
                                                 IOrnRefCounted** out, std::uint32_t budget,
                                                 MsgAbort* abort) override;
    [[nodiscard]] OrnCode CreateCall(IQMessageCall** out, std::uint32_t address) override;
    [[nodiscard]] OrnCode CreateObjectFactory(CQTracedObjectFactory** out) override;
    [[nodiscard]] OrnCode CreateHandlerList(IQRequestHandlerList** out) override;
    void CancelAcknowledgmentWaits() override;

    // A registration handle's last release.
    void OnRegistrationClosed(std::uint32_t address, IQRequestHandler* handler);

    std::size_t LiveStreamingCallsForTesting();

private:
    CQRequestRoutingClient(ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgDispatcher* dispatcher,
                           OrnLogger* logger, std::uint32_t clientId);
    ~CQRequestRoutingClient() override;
    [[nodiscard]] OrnCode Initialize(const std::u16string& name);

    [[nodiscard]] OrnCode RegisterStreamingCall(IQStreamingCall** out, IQStreamingReplyHandler* handler,
                                                const GUID& callId, std::uint32_t targetAddress,
                                                std::uint32_t budget, MsgAbort* abort) override;

    void OnRequestMessage(std::uint32_t address, const GUID* sender, const ornmsg::ConstBytes* bytes);
    void DispatchCollect(IQRequestHandlerList* list, std::uint32_t address, const GUID& sender,
                         const CQWireMessage& request);
    void DispatchStream(IQRequestHandlerList* list, std::uint32_t address, const GUID& sender,
                        const CQWireMessage& request);
    // One answer with 0xE001003C and no bytes, in the request's mode.
    void AnswerUnhandled(const GUID& sender, const CQWireMessage& request);
    void SendTo(const GUID& connection, std::uint32_t address, const ByteVector& bytes);

    struct RequestReceiver final : ornmsg::IOrnMsgReceiver {
        CQRequestRoutingClient* self = nullptr;
        void OnMessage(std::uint32_t address, const GUID* sender, const ornmsg::ConstBytes* bytes) override
        {
            self->OnRequestMessage(address, sender, bytes);
        }
    };

    struct Entry {
        OrnPtr<IQRequestHandlerList> list;
        OrnPtr<ornmsg::IOrnMsgHandle> listen;
    };

    OrnLogger* m_logger;
    std::uint32_t m_clientId;
    // Made only when the client creates the dispatcher itself.
    OrnPtr<CQTracedObjectFactory> m_objectFactory;
    OrnPtr<ornmsg::IOrnMsgDispatcher> m_dispatcher;
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> m_monitor;
    OrnPtr<ornmsg::IOrnMsgChannel> m_channel;
    std::mutex m_mapLock;
    std::map<std::uint32_t, Entry> m_handlers;
    std::mutex m_callsLock;
    std::vector<OrnPtr<IQStreamingCall>> m_streamingCalls;
    std::atomic<std::uint32_t> m_liveStreamingCalls{0};
    std::atomic<std::uint32_t> m_liveCalls{0};
    std::atomic<std::uint32_t> m_liveRegistrations{0};
    // Set by the stop: the acknowledgment waits end.
    CQMsgEvent m_stopping{true, false};
    RequestReceiver m_receiver;
};
