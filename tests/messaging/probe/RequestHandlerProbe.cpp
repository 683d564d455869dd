// A small module that serves one request id the way a started plug-in does:
// it connects a dispatch client to the machine's broker, registers a request
// handler through a message sink, and stops again. The unload test loads it,
// runs that on its own thread and checks that the module leaves the process.
#include "base/core/OrnLazySingleton.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageSink.h"
#include "messaging/HostMessageIds.h"

namespace {

// The factory singleton goes when the module is unloaded, as in the plug-in.
OrnSingletonUnloadHook<CQFactorySingleton<CQMessageDispatchFactory>> g_dispatchFactory;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

class NewsSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        reply.flag = true;
        return rc::Ok;
    }
};

} // namespace

// 0 when the handler was registered and released; the failing code otherwise.
extern "C" __attribute__((visibility("default"))) int ProbeServeAndStop()
{
    CQComponentLoader* loader = nullptr;
    OrnCode code = CreateComponentLoader(&loader);
    if (OrnFailed(code)) {
        return code;
    }
    auto* client = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
    code = client->Connect(300, kChannelId, 1);
    if (OrnSucceeded(code)) {
        auto* sink = new NewsSink(client, nullptr);
        code = sink->SubscribeRequest(QevMsgCheckNews);
        sink->UnsubscribeAll();
        delete sink;
    }
    client->Release();
    loader->Release();
    return code;
}
