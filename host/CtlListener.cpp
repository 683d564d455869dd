/*
 * Listens on the host channel as one client id and prints a line for each message that arrives.
 * Start builds a loader, an endpoint and a sink, then subscribes the sink to the client id and to
 * every id in the message table. An arriving message reaches the sink method generated for its id,
 * is turned into text by its payload type, and goes to the caller's printer under a lock. Stop
 * undoes this in reverse order and also serves Start and the destructor.
 */
#include "host/CtlListener.h"

#include "host/HostPayloadText.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageSink.h"

#include <mutex>

namespace {

// Expanded once per entry of the notification list, giving each id an override that prints the
// record and reports Ok.
#define QEV_CTL_PRINT_NOTIFICATION(id, method, Payload)                                                      \
    OrnCode method(const Payload& record, const GUID& sender) override                                       \
    {                                                                                                        \
        Print("notification", id, sender, Describe(record));                                                 \
        return rc::Ok;                                                                                       \
    }
// The reply parameter is unnamed and stays untouched, since each request is answered with
// NotImplemented. The printed line shows that same code, so the two must be changed together.
#define QEV_CTL_PRINT_REQUEST(id, method, Request, Reply)                                                    \
    OrnCode method(const Request& request, const GUID& sender, Reply&) override                              \
    {                                                                                                        \
        const std::string answered = FormatCode(static_cast<std::uint32_t>(rc::NotImplemented));             \
        Print("request", id, sender, Describe(request) + " -> answered " + answered);                        \
        return rc::NotImplemented;                                                                           \
    }

class PrintingSink final : public CQMessageSink {
public:
    PrintingSink(IQHostMessageEndpoint* endpoint, CtlPrinter print)
        : CQMessageSink(endpoint, nullptr), m_print(std::move(print))
    {
    }

    // The lists supply id, method and payload types, so a new entry gets its printing method
    // without an edit here. If it brings a new payload type, a TypeOf overload must be added or
    // the class does not compile.
    QEV_HOST_NOTIFICATIONS(QEV_CTL_PRINT_NOTIFICATION)
    QEV_HOST_REQUESTS(QEV_CTL_PRINT_REQUEST)

private:
    // The compile-time type selects a TypeOf overload, whose value tells the shared text function
    // how to read the record. An overload that returned the wrong value would still compile.
    template <class Payload>
    static std::string Describe(const Payload& record)
    {
        return payloadtext::Describe(TypeOf(record), record);
    }
    static QevPayloadType TypeOf(const CQMsgPayloadEmpty&) { return QevPayloadType::Empty; }
    static QevPayloadType TypeOf(const CQMsgPayloadString&) { return QevPayloadType::String; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringPair&) { return QevPayloadType::StringPair; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringTriple&) { return QevPayloadType::StringTriple; }
    static QevPayloadType TypeOf(const CQMsgPayloadScopedValue&) { return QevPayloadType::ScopedValue; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringPairEnum&) { return QevPayloadType::StringPairEnum; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringPairU32x3&)
    {
        return QevPayloadType::StringPairU32x3;
    }
    static QevPayloadType TypeOf(const CQMsgPayloadStringTripleBool&)
    {
        return QevPayloadType::StringTripleBool;
    }
    static QevPayloadType TypeOf(const CQMsgPayloadBlob&) { return QevPayloadType::Blob; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringBlob&) { return QevPayloadType::StringBlob; }
    static QevPayloadType TypeOf(const CQMsgPayloadStringList&) { return QevPayloadType::StringList; }
    static QevPayloadType TypeOf(const CQMsgPayloadBool&) { return QevPayloadType::Bool; }
    static QevPayloadType TypeOf(const CQMsgPayloadBoolPair&) { return QevPayloadType::BoolPair; }
    static QevPayloadType TypeOf(const CQMsgPayloadU32String&) { return QevPayloadType::U32String; }

    void Print(const char* kind, std::uint32_t id, const GUID& sender, const std::string& payload)
    {
        m_print(std::string(kind) + " " + std::to_string(id) + " from " + FormatConnectionId(sender) + ": " +
                payload);
    }

    CtlPrinter m_print;
};

#undef QEV_CTL_PRINT_NOTIFICATION
#undef QEV_CTL_PRINT_REQUEST

} // namespace

// Holds everything Start creates. Members are destroyed in reverse order, so the sink would go
// before the endpoint and the endpoint before the loader, the same order Stop uses.
struct CtlListener::Impl {
    CtlPrinter print;
    OrnPtr<CQComponentLoader> loader;
    OrnPtr<CQMessageDispatchClient> endpoint;
    std::unique_ptr<PrintingSink> sink;
    IQSubscription* ownAddress = nullptr;
    // Held around each call of print, so lines from messages handled at the same time do not mix
    // and the caller's printer needs no lock against itself.
    std::mutex printLock;
};

CtlListener::CtlListener() : m_impl(std::make_unique<Impl>()) {}

CtlListener::~CtlListener()
{
    Stop();
}

// Can be called again on a running listener: the earlier connection is dropped first, and its sink
// is gone before the printer it used is replaced.
OrnCode CtlListener::Start(std::uint32_t address, CtlPrinter print)
{
    Stop();
    Impl& impl = *m_impl;
    impl.print = std::move(print);
    // The sink keeps a copy of this function, which refers to Impl by reference, so Impl must
    // outlive the sink.
    CtlPrinter serialized = [&impl](const std::string& line) {
        std::lock_guard<std::mutex> g(impl.printLock);
        impl.print(line);
    };
    CQComponentLoader* loader = nullptr;
    OrnCode code = CreateComponentLoader(&loader);
    if (OrnFailed(code)) {
        return code;
    }
    impl.loader = OrnPtr<CQComponentLoader>::Adopt(loader);
    impl.endpoint = OrnPtr<CQMessageDispatchClient>::Adopt(
        new (std::nothrow) CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory()));
    if (!impl.endpoint) {
        return rc::OutOfMemory;
    }
    // The address goes in as the first argument, where the sending side passes 0 because it
    // listens for nothing.
    code = impl.endpoint->Connect(address, GUID{}, 0);
    if (OrnSucceeded(code)) {
        impl.sink = std::make_unique<PrintingSink>(impl.endpoint.Get(), serialized);
        // A message addressed to a client id reaches the connections that
        // listen on both its id and that client id. Subscribing the client
        // id as if it were a notification id makes this connection listen
        // on it; nothing is ever sent to that address itself.
        code = impl.endpoint->SubscribeNotification(address, impl.sink.get(), &impl.ownAddress);
        std::uint32_t count = 0;
        const QevHostMessageInfo* all = QevHostMessages(&count);
        // The condition tests code before each step, so a failed subscription to the client id
        // skips the loop and a failure inside it ends it. The first failing code is the one
        // returned.
        for (std::uint32_t i = 0; i < count && OrnSucceeded(code); ++i) {
            code = all[i].kind == QevMessageKind::Request ? impl.sink->SubscribeRequest(all[i].id)
                                                          : impl.sink->SubscribeNotification(all[i].id);
        }
    }
    // A failed connect and a failed subscription both end here, so the listener is never left
    // subscribed to only some of the ids; code keeps the reason while Stop clears the rest.
    if (OrnFailed(code)) {
        Stop();
    }
    return code;
}

// Start runs this on a fresh listener and the destructor runs it after an explicit Stop, so each
// step has to accept members that are still or already empty.
void CtlListener::Stop()
{
    Impl& impl = *m_impl;
    // This subscription was made on the endpoint directly and is held here, not through the sink's
    // own subscribe methods. It names the sink as its listener, so it is released before the sink
    // is destroyed.
    ReleaseInterfacePtr(impl.ownAddress);
    if (impl.sink) {
        // The subscriptions must end while the sink still exists, because messages are delivered
        // to it through them.
        impl.sink->UnsubscribeAll();
        impl.sink.reset();
    }
    // The endpoint was built with the loader, so it is let go first.
    impl.endpoint = nullptr;
    impl.loader = nullptr;
}
