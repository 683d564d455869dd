/*
 * Drives CQHostMessageRouter directly with hand-made payload bytes, without a broker or a second
 * process. Subscribers gives the router one registry per message id, kept apart for notifications
 * and requests, and sinks derived from CQMessageSink are the receivers. Requests go in through
 * Handle and are judged by result code and reply bytes; notifications go in through OnMessage and
 * are judged by what the sink recorded.
 */
#include "messaging/CQHostMessageRouter.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "messaging/CQMessageSink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Registries per id, as the dispatch client keeps them.
class Subscribers final : public IQHostSubscriberRegistry {
public:
    // Releases the registries only; the handles that Add returned belong to the test, which
    // releases them before this object goes.
    ~Subscribers()
    {
        for (auto& [id, r] : notifications) {
            r->Release();
        }
        for (auto& [id, r] : requests) {
            r->Release();
        }
    }
    // The caller must cast to the exact handler or listener interface before the pointer becomes
    // void*. A sink serves both, and the type is lost from here on.
    IQSubscription* Add(std::map<std::uint32_t, IQSubscriptionRegistry*>& map, std::uint32_t id, void* who)
    {
        // A reference into the map: the first use of an id inserts a null pointer, which the
        // creation below fills in place. A later Add for the same id joins the existing registry.
        auto& registry = map[id];
        if (registry == nullptr) {
            EXPECT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &registry), rc::Ok);
        }
        IQSubscription* handle = nullptr;
        EXPECT_EQ(registry->Add(&handle, reinterpret_cast<std::uintptr_t>(who), 0), rc::Ok);
        return handle;
    }
    OrnCode GetNotificationSubscribers(std::uint32_t id, IQSubscriptionSnapshot** snapshot) override
    {
        auto it = notifications.find(id);
        // Absent means the id never had a registry. Once made, a registry stays after its last
        // handle is released and then builds an empty snapshot, which the router answers
        // differently.
        return it == notifications.end() ? rc::Absent : it->second->Build(snapshot);
    }
    OrnCode GetRequestHandlers(std::uint32_t id, IQSubscriptionSnapshot** snapshot) override
    {
        auto it = requests.find(id);
        return it == requests.end() ? rc::Absent : it->second->Build(snapshot);
    }
    std::map<std::uint32_t, IQSubscriptionRegistry*> notifications;
    std::map<std::uint32_t, IQSubscriptionRegistry*> requests;
};

class NewsSink final : public CQMessageSink {
public:
    NewsSink() : CQMessageSink(nullptr, nullptr) {}
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        // One counter serves all three overrides, so the tests compare it before and after a step
        // to show that no handler ran.
        ++calls;
        reply.flag = true;
        return rc::Ok;
    }
    OrnCode OnActivateDeviceRequest(const CQMsgPayloadStringPairEnum&, const GUID&,
                                    CQMsgPayloadEmpty&) override
    {
        ++calls;
        return rc::Ok;
    }
    OrnCode OnMainWindowNotification(const CQMsgPayloadBoolPair& record, const GUID&) override
    {
        ++calls;
        // True only for the pair (true, false), so a decoder that swapped the two fields would be
        // noticed.
        seen = record.first && !record.second;
        return rc::Ok;
    }
    int calls = 0;
    bool seen = false;
};

// Overrides nothing, so it shows what the base sink answers by itself.
class DefaultSink final : public CQMessageSink {
public:
    DefaultSink() : CQMessageSink(nullptr, nullptr) {}
};

struct Outcome {
    std::uint32_t result;
    Bytes reply;
};

Outcome Request(CQHostMessageRouter& router, std::uint32_t id, const Bytes& payload)
{
    const GUID sender{};
    const ornmsg::ConstBytes bytes{payload.data(), payload.size()};
    // Starts at 0, the success value, so an expected error code can only come from the router
    // writing it.
    std::uint32_t result = 0;
    ByteVector reply;
    router.Handle(id, &sender, &bytes, &result, &reply);
    return {result, Bytes(reply.begin(), reply.end())};
}

TEST(CQHostMessageRouter, RequestOutcomes)
{
    Subscribers subscribers;
    CQHostMessageRouter router(&subscribers, nullptr);
    NewsSink news;
    IQSubscription* newsHandle =
        subscribers.Add(subscribers.requests, 12426, static_cast<IQHostRequestHandler*>(&news));

    // The payload is the version number 1 in four bytes, low byte first, with no fields after it.
    // The reply has the same four bytes and then one byte for the flag that NewsSink set to true.
    Outcome o = Request(router, 12426, {1, 0, 0, 0});
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.reply, (Bytes{1, 0, 0, 0, 1}));

    o = Request(router, 12426, {2, 0, 0, 0});
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::BadData)) << "wrong version";
    EXPECT_TRUE(o.reply.empty());

    // Kind 7 is out of range: no handler is called.
    IQSubscription* activateHandle =
        subscribers.Add(subscribers.requests, 12411, static_cast<IQHostRequestHandler*>(&news));
    const int before = news.calls;
    // 24 bytes in all: 4 for the version, 8 for each empty text and 4 for the kind. Only the kind
    // is wrong, so the refusal comes from the range check and not from a short payload.
    Bytes activate = {1, 0, 0, 0};
    activate.insert(activate.end(), 16, 0); // two empty texts
    activate.insert(activate.end(), {7, 0, 0, 0});
    o = Request(router, 12411, activate);
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::BadData));
    EXPECT_EQ(news.calls, before);

    o = Request(router, 12600, {1, 0, 0, 0});
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::BadArgument)) << "not a message id";
    EXPECT_TRUE(o.reply.empty());

    // A valid id this time, unlike 12600, but without a registry, so the code is Absent and not
    // BadArgument.
    o = Request(router, 12501, {1, 0, 0, 0});
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::Absent)) << "nobody ever registered";

    // A handler that stopped leaves an empty registry: the request is not
    // handled (never a success), and no reply record is made.
    newsHandle->Release();
    const int served = news.calls;
    o = Request(router, 12426, {1, 0, 0, 0});
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::NotImplemented));
    EXPECT_TRUE(o.reply.empty());
    EXPECT_EQ(news.calls, served);

    // A sink that does not serve the id still has its empty reply encoded.
    DefaultSink plain;
    // Joins the registry that the released news handle left empty, so the plain sink is now the
    // only handler of 12426.
    IQSubscription* plainHandle =
        subscribers.Add(subscribers.requests, 12426, static_cast<IQHostRequestHandler*>(&plain));
    o = Request(router, 12426, {1, 0, 0, 0});
    EXPECT_EQ(o.result, static_cast<std::uint32_t>(rc::NotImplemented));
    // The result code is the same as with no handler, but here a handler was called and its reply
    // record was encoded: version 1, then the flag still false.
    EXPECT_EQ(o.reply, (Bytes{1, 0, 0, 0, 0}));
    plainHandle->Release();
    activateHandle->Release();
}

TEST(CQHostMessageRouter, NotificationsReachEveryListener)
{
    Subscribers subscribers;
    CQHostMessageRouter router(&subscribers, nullptr);
    DefaultSink first; // answers "not handled"
    NewsSink second;
    // The sink that answers "not handled" is added first, so the call that reaches the second one
    // shows that such an answer does not end the round.
    IQSubscription* a =
        subscribers.Add(subscribers.notifications, 11402, static_cast<IQHostNotificationListener*>(&first));
    IQSubscription* b =
        subscribers.Add(subscribers.notifications, 11402, static_cast<IQHostNotificationListener*>(&second));
    const GUID sender{};
    // Version 1 in four bytes, then one byte per flag: first is 1 and second is 0, the pair that
    // sets seen.
    const Bytes payload = {1, 0, 0, 0, 1, 0};
    const ornmsg::ConstBytes bytes{payload.data(), payload.size()};
    router.OnMessage(11402, &sender, &bytes);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.seen);

    // The byte of the second flag is missing, so decoding fails and the count stays at 1.
    const Bytes truncated = {1, 0, 0, 0, 1};
    const ornmsg::ConstBytes cut{truncated.data(), truncated.size()};
    router.OnMessage(11402, &sender, &cut);
    EXPECT_EQ(second.calls, 1) << "an undecodable notification is dropped";

    router.OnMessage(11401, &sender, &bytes); // nobody subscribed: dropped
    router.OnMessage(99, &sender, &bytes);    // not a message id: dropped
    EXPECT_EQ(second.calls, 1);
    a->Release();
    b->Release();
}

} // namespace
