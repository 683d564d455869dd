// The one receiver of every numbered message that reaches the module: it
// decodes the payload into the id's record, asks the dispatch client for the
// id's subscribers and calls each through the id's method; for a request it
// also encodes each reply and sets the request's result.
#pragma once

#include "messaging/IQHostMessageEndpoint.h"
#include "messaging/RequestRoutingTypes.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

class CQHostMessageRouter final : public ornmsg::IOrnMsgReceiver, public IQRequestHandler {
public:
    // subscribers: not counted (the dispatch client owns the router).
    CQHostMessageRouter(IQHostSubscriberRegistry* subscribers, OrnLogger* logger)
        : m_logger(logger), m_subscribers(subscribers)
    {
    }
    virtual ~CQHostMessageRouter() = default;

    // Notifications; listener results never leave the router.
    void OnMessage(std::uint32_t id, const GUID* sender, const ornmsg::ConstBytes* bytes) override;
    // Requests: the result word ends as the last handler's result (or the
    // routine's failure), the reply holds one encoded reply per handler.
    void Handle(std::uint32_t id, const GUID* sender, const ornmsg::ConstBytes* bytes, std::uint32_t* result,
                ByteVector* reply) override;

private:
    template <class Payload, class Call>
    void Notify(std::uint32_t id, const GUID& sender, const ornmsg::ConstBytes& bytes, Call call);
    template <class Request, class Reply, class Call>
    [[nodiscard]] OrnCode Answer(std::uint32_t id, const GUID& sender, const ornmsg::ConstBytes& bytes,
                                 std::uint32_t* result, ByteVector* reply, Call call);

    OrnLogger* m_logger;
    IQHostSubscriberRegistry* m_subscribers;
};
