// Keeps the local device's network_state in the document up to date: online
// or offline, since when it is offline, and whether the last failure was one
// of the network component (certificateInvalid). Driven by the host's
// connectivity service (through a monitor that exists between Start and
// Stop) and by the outcome of every HTTP exchange of the cloud session, whose
// callback sink it is. When the cloud is reachable again it lets the
// application actions handler resend what it holds and the alive notifier
// retry a failed notice.
//
// Owned by the cloud core. Threads: Start and Stop under the reporter's
// lock; the connectivity callbacks on the host's notification thread;
// OnCallResult on the thread of the session call, with the session's call
// lock held. The three flags are atomics, since those threads meet on them.
// A document write is made only when the stored state differs, so repeated
// events write nothing.
//
// Stop never waits: it marks the reporter stopped and sets the monitor
// aside; FinishStop releases it, which waits for a connectivity call in
// flight (that call may need the session's call lock, so the session calls
// FinishStop only once it has left that lock). A monitor set aside may still
// call in; a stopped reporter ignores it, and a Start before FinishStop takes
// it back instead of making another, so there is never more than one.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "cloud/link/CQConnectionStateReporterFactory.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/session/IQCloudCallbackSink.h"
#include "cloud/session/IQPatchSink.h"

#include <atomic>
#include <memory>

class CQConnectionStateReporter : public IQConnectionStateReporter, private IQHostStateListener {
public:
    CQConnectionStateReporter(IQAliveNotifier* aliveNotifier, IQAppActionsHandler* actions,
                              IQPatchSink* applier, CQDocStore* store, OrnLogger* logger, IQHostContext* host,
                              CQConnectionStateReporterFactory* factory);
    ~CQConnectionStateReporter() override;
    CQConnectionStateReporter(const CQConnectionStateReporter&) = delete;
    CQConnectionStateReporter& operator=(const CQConnectionStateReporter&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // IQCloudCallbackSink. Start fails with the monitor's failure and stays
    // stopped; OnCallResult returns its code unchanged.
    [[nodiscard]] OrnCode Start() override;
    [[nodiscard]] OrnCode Stop() override;
    [[nodiscard]] OrnCode OnCallResult(OrnCode result) override;
    void OnAccountCleared() override;
    [[nodiscard]] OrnCode FinishStop() override;

    // The connectivity callbacks.
    virtual void OnOnline();
    virtual void OnOffline();

    bool IsStarted() const { return m_started.load(); }

private:
    [[nodiscard]] OrnCode OnStateOn() override;
    [[nodiscard]] OrnCode OnStateOff() override;
    [[nodiscard]] OrnCode ReportOnline();
    [[nodiscard]] OrnCode ReportOffline();

    OrnCode m_status = rc::Ok;
    std::atomic<bool> m_online{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_lastCallNetworkFailure{false};
    IQAliveNotifier* m_aliveNotifier;
    CQDocStore* m_store;
    IQAppActionsHandler* m_actions;
    OrnLogger* m_logger;
    CQConnectionStateReporterFactory* m_factory;
    IQPatchSink* m_applier;
    OrnCriticalSection m_lock;
    IQHostContext* m_host;
    std::unique_ptr<IQHostServiceState> m_monitor;
    // The monitor that Stop set aside for FinishStop.
    std::unique_ptr<IQHostServiceState> m_stopped;
};
