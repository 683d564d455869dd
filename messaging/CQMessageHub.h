// Lets components address other parts of the product by a name instead of
// by connection: a name is registered with the 16-byte id of the dispatcher
// connection behind it, and posts, sends and calls to it go out through the
// broadcast proxy. A post to "installer" goes to the local action handlers.
#pragma once

#include "base/sync/OrnCriticalSection.h"
#include "base/containers/OrnMaps.h"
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
    OrnCode ConstructionStatus() const { return m_status; }

    // A hub whose registries come from the process-wide hub factory; a
    // failed construction is returned and nothing is made.
    static OrnCode Create(IQHostBroadcastProxy* sender, OrnLogger* logger, CQMessageHub** out);

    OrnCode SubscribeActionHandler(IQHubActionHandler* subscriber, IQSubscription** handle);
    OrnCode SubscribeActionsTrigger(IQAppActionsTrigger* subscriber, IQSubscription** handle);
    IQMessageHub* GetServiceInterface() { return this; }

    OrnCode Register(OrnStringRefBase<char16_t> name, const GUID* connection) override;
    OrnCode Unregister(OrnStringRefBase<char16_t> name) override;
    OrnCode NotifyActionHandlers() override;
    OrnCode WakeActionHandlers() override;
    OrnCode Post(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override;
    OrnCode Send(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override;
    OrnCode SendBlob(OrnStringRefBase<char16_t> name, IOrnStream* blob) override;
    OrnCode Call(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text, IOrnString* outFirst,
                 IOrnString* outSecond) override;
    OrnCode NotifyInstaller() override;

private:
    ~CQMessageHub() override;

    OrnCode Lookup(OrnStringRefBase<char16_t> name, GUID* connection);
    // Looks the name up and hands its connection to `send`; a failure of
    // either is logged at error level and returned.
    template <class F>
    OrnCode SendToName(OrnStringRefBase<char16_t> name, F send);
    // Calls `call` on every action handler, in order; results are ignored.
    template <class F>
    OrnCode ForEachActionHandler(F call);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQHostBroadcastProxy* m_sender;
    CQMessageHubFactory* m_factory;
    WideStringMap112 m_endpoints;
    OrnCriticalSection m_lock;
    IQSubscriptionRegistry* m_actionHandlers = nullptr;
    IQSubscriptionRegistry* m_actionTriggers = nullptr;
};
