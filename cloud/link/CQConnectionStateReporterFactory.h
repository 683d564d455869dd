// Makes the parts the connection state reporter uses: the watch of the
// host's connectivity service, a patch builder, a view of the local device
// and a system clock. The process-wide instance builds the real parts; tests
// derive to script connectivity or time. A failing slot deletes what it made
// and returns its status. Any thread.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/ResultCodes.h"
#include "base/threads/OrnSystemClock.h"
#include "document/CQDocStore.h"
#include "messaging/IQHostServiceState.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQLocalDeviceView.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <memory>

class CQConnectionStateReporterFactory {
public:
    virtual ~CQConnectionStateReporterFactory() = default;

    // A CQHostServiceStateMonitor telling `callback` of every change.
    [[nodiscard]] virtual OrnCode CreateMonitor(IQHostStateListener* callback, OrnLogger* logger,
                                                IQHostContext* host,
                                                std::unique_ptr<IQHostServiceState>& out);
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    [[nodiscard]] virtual OrnCode CreateLocalDeviceView(CQDocStore* store, OrnLogger* logger,
                                                        std::unique_ptr<CQLocalDeviceView>& out);
    [[nodiscard]] virtual OrnCode CreateSystemClock(std::unique_ptr<OrnSystemClock>& out);

    static CQConnectionStateReporterFactory& Instance();
};
