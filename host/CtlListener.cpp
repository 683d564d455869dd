#include "host/CtlListener.h"

#include "host/HostPayloadText.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageSink.h"

#include <atomic>
#include <mutex>

namespace {

// Opens channels through the real dispatcher and makes each new channel
// listen on the peer's client id as well, so that messages addressed to
// that client id reach this connection.
class ListeningDispatcher final : public ornmsg::IOrnMsgDispatcher, public ornmsg::IOrnMsgReceiver {
public:
    ListeningDispatcher(ornmsg::IOrnMsgDispatcher* real, std::uint32_t address, CtlPrinter print)
        : m_real(real), m_address(address), m_print(std::move(print))
    {
    }

    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    std::int32_t OpenChannel(ornmsg::IOrnMsgChannel** out, const char16_t* name, std::size_t nameLength,
                             std::uint32_t number, const ornmsg::Guid* id, std::uint32_t flags) override
    {
        std::int32_t code = m_real->OpenChannel(out, name, nameLength, number, id, flags);
        if (code < 0) {
            return code;
        }
        std::lock_guard<std::mutex> g(m_lock);
        ReleaseListen();
        code = (*out)->Listen(m_address, this, &m_listen, ornmsg::kInfinite, nullptr);
        if (code < 0) {
            (*out)->Release();
            *out = nullptr;
        }
        return code;
    }

    std::int32_t OpenChannelMonitor(ornmsg::IOrnMsgChannelMonitor** out, const char16_t* name,
                                    std::size_t nameLength) override
    {
        return m_real->OpenChannelMonitor(out, name, nameLength);
    }

    // Blocks sent to the client id's own address (rather than to a message
    // id with the client id as target).
    void OnMessage(std::uint32_t address, const ornmsg::Guid* sender,
                   const ornmsg::ConstBytes* bytes) override
    {
        m_print("block at address " + std::to_string(address) + " from " +
                (sender != nullptr ? FormatConnectionId(*sender) : std::string("?")) + ": " +
                std::to_string(bytes != nullptr ? bytes->size : 0) + " bytes");
    }

    void ReleaseListen()
    {
        if (m_listen != nullptr) {
            ornmsg::IOrnMsgHandle* listen = m_listen;
            m_listen = nullptr;
            listen->Release();
        }
    }

    void EndListen()
    {
        std::lock_guard<std::mutex> g(m_lock);
        ReleaseListen();
    }

private:
    ~ListeningDispatcher() override
    {
        ReleaseListen();
        m_real->Release();
    }

    ornmsg::IOrnMsgDispatcher* m_real;
    std::uint32_t m_address;
    CtlPrinter m_print;
    std::mutex m_lock;
    ornmsg::IOrnMsgHandle* m_listen = nullptr;
    std::atomic<std::uint32_t> m_count{1};
};

#define QEV_CTL_PRINT_NOTIFICATION(id, method, Payload)                                                      \
    OrnCode method(const Payload& record, const GUID& sender) override                                       \
    {                                                                                                        \
        Print("notification", id, sender, Describe(record));                                                 \
        return rc::Ok;                                                                                       \
    }
#define QEV_CTL_PRINT_REQUEST(id, method, Request, Reply)                                                    \
    OrnCode method(const Request& request, const GUID& sender, Reply&) override                              \
    {                                                                                                        \
        Print("request", id, sender, Describe(request) + " -> answered " + FormatCode(0xE001003Cu));         \
        return rc::NotImplemented;                                                                           \
    }

class PrintingSink final : public CQMessageSink {
public:
    PrintingSink(IQHostMessageEndpoint* endpoint, CtlPrinter print)
        : CQMessageSink(endpoint, nullptr), m_print(std::move(print))
    {
    }

    QEV_HOST_NOTIFICATIONS(QEV_CTL_PRINT_NOTIFICATION)
    QEV_HOST_REQUESTS(QEV_CTL_PRINT_REQUEST)

private:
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

struct CtlListener::Impl {
    CtlPrinter print;
    ListeningDispatcher* dispatcher = nullptr; // the endpoint holds it; kept to end the listen
    OrnPtr<CQMessageDispatchClient> endpoint;
    std::unique_ptr<PrintingSink> sink;
    std::mutex printLock;
};

CtlListener::CtlListener() : m_impl(std::make_unique<Impl>()) {}

CtlListener::~CtlListener()
{
    Stop();
}

OrnCode CtlListener::Start(std::uint32_t address, const std::string& socketPath, CtlPrinter print)
{
    Stop();
    Impl& impl = *m_impl;
    impl.print = std::move(print);
    CtlPrinter serialized = [&impl](const std::string& line) {
        std::lock_guard<std::mutex> g(impl.printLock);
        impl.print(line);
    };
    auto creator = [&impl, address, socketPath, serialized](ornmsg::IOrnMsgDispatcher** out) -> OrnCode {
        ornmsg::IOrnMsgDispatcher* real = nullptr;
        const std::int32_t code =
            ornmsg::OrnMsgCreateDispatcher(socketPath.empty() ? nullptr : socketPath.c_str(), &real);
        if (code < 0) {
            return code;
        }
        auto* wrapper = new (std::nothrow) ListeningDispatcher(real, address, serialized);
        if (wrapper == nullptr) {
            real->Release();
            return rc::OutOfMemory;
        }
        impl.dispatcher = wrapper;
        *out = wrapper;
        return rc::Ok;
    };
    impl.endpoint =
        OrnPtr<CQMessageDispatchClient>::Adopt(new (std::nothrow) CQMessageDispatchClient(nullptr, creator));
    if (!impl.endpoint) {
        return rc::OutOfMemory;
    }
    OrnCode code = impl.endpoint->Connect(address, GUID{}, 0);
    if (OrnSucceeded(code)) {
        impl.sink = std::make_unique<PrintingSink>(impl.endpoint.Get(), serialized);
        std::uint32_t count = 0;
        const QevHostMessageInfo* all = QevHostMessages(&count);
        for (std::uint32_t i = 0; i < count && OrnSucceeded(code); ++i) {
            code = all[i].kind == QevMessageKind::Request ? impl.sink->SubscribeRequest(all[i].id)
                                                          : impl.sink->SubscribeNotification(all[i].id);
        }
    }
    if (OrnFailed(code)) {
        Stop();
    }
    return code;
}

void CtlListener::Stop()
{
    Impl& impl = *m_impl;
    if (impl.sink) {
        impl.sink->UnsubscribeAll();
        impl.sink.reset();
    }
    if (impl.dispatcher != nullptr) {
        impl.dispatcher->EndListen();
        impl.dispatcher = nullptr;
    }
    impl.endpoint = nullptr;
}
