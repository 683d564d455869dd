// Lets components address other parts of the product by a name instead of
// by connection: a name is registered with the 16-byte id of the dispatcher
// connection behind it, and posts, sends and calls to it go out through the
// broadcast proxy. A post to "installer" goes to the local action handlers.
#pragma once

#include "base/containers/OrnMaps.h"
#include "base/sync/OrnCriticalSection.h"
#include "messaging/CQMessageHubFactory.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "messaging/IQHostBroadcastProxy.h"
#include "messaging/IQMessageHub.h"
#include "platform/framework/log/OrnLogger.h"

class CQMessageHub final : public OrnRefCounted<IOrnRefCounted>, public IQMessageHub {
public:
    // 0xE0010002 without a sender or a factory; a failure of the lock or of
    // a registry becomes the construction status.
    CQMessageHub(IQHostBroadcastProxy* sender, OrnLogger* logger, CQMessageHubFactory* factory);
    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // A hub whose registries come from the process-wide hub factory; a
    // failed construction is returned and nothing is made.
    [[nodiscard]] static OrnCode Create(IQHostBroadcastProxy* sender, OrnLogger* logger, CQMessageHub** out);

    [[nodiscard]] OrnCode SubscribeActionHandler(IQHubActionHandler* subscriber, IQSubscription** handle);
    [[nodiscard]] OrnCode SubscribeActionsTrigger(IQAppActionsTrigger* subscriber, IQSubscription** handle);
    IQMessageHub* GetServiceInterface() { return this; }

    [[nodiscard]] OrnCode Register(OrnStringRefBase<char16_t> name, const GUID* connection) override;
    [[nodiscard]] OrnCode Unregister(OrnStringRefBase<char16_t> name) override;
    [[nodiscard]] OrnCode NotifyActionHandlers() override;
    [[nodiscard]] OrnCode WakeActionHandlers() override;
    [[nodiscard]] OrnCode Post(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override;
    [[nodiscard]] OrnCode Send(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override;
    [[nodiscard]] OrnCode SendBlob(OrnStringRefBase<char16_t> name, IOrnStream* blob) override;
    [[nodiscard]] OrnCode Call(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text,
                               IOrnString* outFirst, IOrnString* outSecond) override;
    [[nodiscard]] OrnCode NotifyInstaller() override;

private:
    ~CQMessageHub() override;

    [[nodiscard]] OrnCode Lookup(OrnStringRefBase<char16_t> name, GUID* connection);
    // Looks the name up and hands its connection to `send`; a failure of
    // either is logged at error level and returned.
    template <class F>
    [[nodiscard]] OrnCode SendToName(OrnStringRefBase<char16_t> name, F send);
    // Calls `call` on every action handler, in order; results are ignored.
    template <class F>
    [[nodiscard]] OrnCode ForEachActionHandler(F call);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQHostBroadcastProxy* m_sender;
    CQMessageHubFactory* m_factory;
    WideStringMap112 m_endpoints;
    OrnCriticalSection m_lock;
    IQSubscriptionRegistry* m_actionHandlers = nullptr;
    IQSubscriptionRegistry* m_actionTriggers = nullptr;
};
