// The factory kind of the delayed publisher: its periodic timer, the
// document reader of each tick, the patch builder and the monitor of the
// host's on/off state service. Tests derive from it to drive ticks and
// state changes by hand.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/components/IQHostContext.h"
#include "base/threads/OrnPeriodicTimer.h"
#include "document/CQDocStore.h"
#include "messaging/IQHostServiceState.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQDataTreeReader.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <memory>

class CQDelayedPublisherFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                              std::unique_ptr<OrnPeriodicTimer>& out);
    // A counted reader; the caller releases it.
    [[nodiscard]] virtual OrnCode CreateTreeReader(CQDocStore* store, CQDataTreeReader** out);
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    // A CQHostServiceStateMonitor relaying to `listener`; its status.
    [[nodiscard]] virtual OrnCode CreateStateMonitor(IQHostStateListener* listener, OrnLogger* logger,
                                                     IQHostContext* host,
                                                     std::unique_ptr<IQHostServiceState>& out);

    // After the operations, so that they keep their places; a derived
    // factory is destroyed whole.
    virtual ~CQDelayedPublisherFactory() = default;
};

CQ_FACTORY_RAW_GETTER(DelayedPublisherFactory)

// Shared by the setup factories: a counted CQDataTreeReader over the store.
[[nodiscard]] OrnCode CreateSetupTreeReader(CQDocStore* store, CQDataTreeReader** out);
