// An endpoint that records what the module sends and answers requests from
// a script; subscriptions go into real registries so that releasing a
// handle really removes the subscriber.
#pragma once

#include "base/containers/VectorBufferTraits.h"
#include "messaging/IQHostMessageEndpoint.h"

#include <gtest/gtest.h>

#include <vector>

// Nothing here is locked, so a test must make its calls and read the records from one thread at a
// time. Subscribers are only stored: no method here calls a listener or a handler.
class FakeHostEndpoint final : public OrnRefCounted<IQHostMessageEndpoint> {
public:
    struct Sent {
        std::uint32_t id;
        std::uint32_t target;
        bool request;
        // The caller's pointer as passed, not a copy of the GUID, so it may be dereferenced only
        // while the caller's GUID is alive.
        const GUID* connection;
        std::uint32_t timeout, options, sendTimeout;
        std::vector<std::uint8_t> payload;
    };
    struct Answer {
        std::uint32_t result;
        std::vector<std::uint8_t> bytes;
        GUID connection{};
    };

    FakeHostEndpoint()
    {
        EXPECT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &notifications), rc::Ok);
        EXPECT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &requests), rc::Ok);
    }
    ~FakeHostEndpoint() override
    {
        ReleaseInterfacePtr(notifications);
        ReleaseInterfacePtr(requests);
    }

    OrnCode Connect(std::uint32_t, const GUID&, std::uint32_t) override { return rc::Ok; }
    OrnCode SendNotification(IQHostMessage& message, const GUID* connection) override
    {
        Record(message, false, connection);
        return sendResult;
    }
    OrnCode SendRequest(IQHostMessage& message, const GUID* connection, ornmsg::IOrnMsgAbort*) override
    {
        // Recorded before sendResult is looked at, so a request that is made to fail still appears
        // in sent.
        Record(message, true, connection);
        if (OrnFailed(sendResult)) {
            return sendResult;
        }
        // The answers are handed over on the calling thread, in order, before the call returns.
        // The list is not used up: with two answers scripted, each of three requests reads both.
        // An empty list gives a success without replies.
        for (const Answer& a : answers) {
            QueuedMessage reply;
            reply.result = a.result;
            reply.connection = a.connection;
            EXPECT_EQ(reply.bytes.Assign(a.bytes.data(), a.bytes.size()), rc::Ok);
            message.ReadReplies(reply);
        }
        return sendResult;
    }
    OrnCode SubscribeNotification(std::uint32_t id, IQHostNotificationListener* listener,
                                  IQSubscription** handle) override
    {
        ++subscribeCalls;
        // Compared with Ok itself, so another success code refuses the subscription too. A refused
        // call is counted but leaves no id: after one, subscribeCalls is 1 and subscribedIds is
        // empty.
        if (subscribeResult != rc::Ok) {
            return subscribeResult;
        }
        subscribedIds.push_back(id);
        // The listener goes in as a plain number, with no reference taken here. The registry is
        // not told the id; only subscribedIds keeps it.
        return notifications->Add(handle, reinterpret_cast<std::uintptr_t>(listener), 0);
    }
    OrnCode RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler* handler,
                                   IQSubscription** handle) override
    {
        ++subscribeCalls;
        if (subscribeResult != rc::Ok) {
            return subscribeResult;
        }
        subscribedIds.push_back(id);
        return requests->Add(handle, reinterpret_cast<std::uintptr_t>(handler), 0);
    }
    OrnCode SubscribeChannelEvents(IQChannelEventListener*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }

    // Counts through a snapshot, which belongs to the caller and is released only after its size
    // has been read.
    static std::size_t Listed(IQSubscriptionRegistry* registry)
    {
        IQSubscriptionSnapshot* snapshot = nullptr;
        EXPECT_EQ(registry->Build(&snapshot), rc::Ok);
        const std::size_t n = snapshot->GetPairs().Size();
        snapshot->Release();
        return n;
    }

    std::vector<Sent> sent;
    std::vector<Answer> answers;
    OrnCode sendResult = rc::Ok;
    OrnCode subscribeResult = rc::Ok;
    int subscribeCalls = 0;
    std::vector<std::uint32_t> subscribedIds; // notifications and requests, in subscription order
    IQSubscriptionRegistry* notifications = nullptr;
    IQSubscriptionRegistry* requests = nullptr;

private:
    void Record(IQHostMessage& message, bool request, const GUID* connection)
    {
        ByteVector bytes;
        // Serialized at the time of sending, so a later change to the message does not alter the
        // record.
        EXPECT_EQ(message.SerializePayload(MakeMutableBufferRef(bytes)), rc::Ok);
        sent.push_back({message.GetId(), message.GetTarget(), request, connection, message.GetTimeout(),
                        message.GetOptions(), message.GetSendTimeout(),
                        std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
};
