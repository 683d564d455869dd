/*
 * Keeps the online or offline state in the local document in step with the cloud connection. Two
 * sources feed it once Start has run: the monitor's on and off calls, and the results of cloud
 * exchanges passed to OnCallResult. Both lead to OnOnline or OnOffline, which post a patch only
 * when the document shows the other state. Stopping takes two steps: Stop sets the monitor aside
 * under the lock, FinishStop destroys it outside.
 */
#include "cloud/link/CQConnectionStateReporter.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "cloud/link/CloudTimeText.h"

static constexpr char16_t kOrnLogFileId[] = u"{D3A8F610-2C7B-4E95-9B41-7E0C56F2A8D3}";

CQConnectionStateReporter::CQConnectionStateReporter(IQAliveNotifier* aliveNotifier, IQAppActionsHandler* actions,
                                                     IQPatchSink* applier, CQDocStore* store, OrnLogger* logger,
                                                     IQHostContext* host, CQConnectionStateReporterFactory* factory)
    : m_aliveNotifier(aliveNotifier), m_store(store), m_actions(actions), m_logger(logger), m_factory(factory),
      m_applier(applier), m_host(host)
{
    // A null logger or host is not refused here.
    if (aliveNotifier == nullptr || actions == nullptr || applier == nullptr || store == nullptr ||
        factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = m_lock.Initialize();
}

CQConnectionStateReporter::~CQConnectionStateReporter()
{
    (void)Stop();
    (void)FinishStop();
}

// Does nothing when already started. If no monitor can be made, m_started stays false and a later
// call tries again.
OrnCode CQConnectionStateReporter::Start()
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    if (m_started.load()) {
        return rc::Ok;
    }
    if (m_stopped) {
        m_monitor = std::move(m_stopped); // still registered: taken back
    } else {
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateMonitor(this, m_logger, m_host, m_monitor));
    }
    m_lastCallNetworkFailure.store(false);
    // The first state comes from the monitor and is reported directly, without the sending of
    // results and the alive retry that OnOnline adds.
    const bool on = m_monitor->IsOn();
    m_online.store(on);
    if (on) {
        (void)ReportOnline();
    } else {
        (void)ReportOffline();
    }
    m_started.store(true);
    return rc::Ok;
}

// Does not wait for a monitor call in flight, so such a call may itself use Stop. The monitor
// stays alive in m_stopped until FinishStop, or until Start takes it back.
OrnCode CQConnectionStateReporter::Stop()
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    if (m_started.load()) {
        m_started.store(false);
        m_stopped = std::move(m_monitor);
    }
    return rc::Ok;
}

OrnCode CQConnectionStateReporter::FinishStop()
{
    std::unique_ptr<IQHostServiceState> stopped;
    {
        OrnCriticalSectionLock held;
        ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
        stopped = std::move(m_stopped);
    }
    // Released outside the lock: the release waits for the monitor's call in
    // flight, which may itself be waiting to Start or Stop.
    stopped.reset();
    return rc::Ok;
}

// Returns the result unchanged, so a caller can wrap an exchange in it.
OrnCode CQConnectionStateReporter::OnCallResult(OrnCode result)
{
    if (!m_started.load()) {
        return result;
    }
    const bool networkFailure = result == rc::NetworkFailure;
    const bool previous = m_lastCallNetworkFailure.exchange(networkFailure);
    if (networkFailure) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    const bool online = m_online.load();
    // Acts on changes only: a first network failure while online goes offline, a second one
    // matches neither branch. After a network failure, another kind of failure while offline takes
    // the online branch, because the cloud was reached.
    if ((online && OrnFailed(result)) || (networkFailure && !previous)) {
        OnOffline();
    } else if ((!online && OrnSucceeded(result)) || (!networkFailure && previous)) {
        OnOnline();
    }
    return result;
}

void CQConnectionStateReporter::OnAccountCleared()
{
    (void)m_aliveNotifier->ClearSchedule();
}

// Besides the report, sends finished action results and re-arms an alive notice that had failed.
void CQConnectionStateReporter::OnOnline()
{
    m_online.store(true);
    (void)ReportOnline();
    (void)m_actions->SendFinishedResults(); // always 0
    (void)m_aliveNotifier->RetryIfFailed();
}

void CQConnectionStateReporter::OnOffline()
{
    m_online.store(false);
    (void)ReportOffline();
}

OrnCode CQConnectionStateReporter::OnStateOn()
{
    // A monitor that Stop set aside may still call in.
    if (m_started.load()) {
        OnOnline();
    }
    return rc::Ok;
}

OrnCode CQConnectionStateReporter::OnStateOff()
{
    if (m_started.load()) {
        OnOffline();
    }
    return rc::Ok;
}

OrnCode CQConnectionStateReporter::ReportOffline()
{
    std::unique_ptr<CQLocalDeviceView> view;
    // Nothing is posted when the document already says offline, so the time stored there stays
    // that of the first report.
    if (OrnFailed(m_factory->CreateLocalDeviceView(m_store, m_logger, view)) || view->IsOffline()) {
        return rc::Ok;
    }
    std::unique_ptr<OrnSystemClock> clock;
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnTimeStruct now;
    if (OrnFailed(m_factory->CreateSystemClock(clock)) || OrnFailed(m_factory->CreatePatchBuilder(m_logger, builder)) ||
        OrnFailed(clock->GetTimeStruct(now))) {
        return rc::Ok;
    }
    // The document keeps the UTC date, a blank and the time, without "Z".
    std::u16string text = cloudtime::FormatUtc(now);
    // Turns "YYYY-MM-DDThh:mm:ssZ" into "YYYY-MM-DD hh:mm:ss": the last character goes and index
    // 10, the "T", becomes a blank.
    if (text.size() > 10) {
        text.pop_back();
        text[10] = u' ';
    }
    CQDataNode patch;
    OrnCode r = builder->SetNetworkState(patch, false, m_lastCallNetworkFailure.load(), text.c_str());
    if (OrnSucceeded(r)) {
        r = m_applier->PostPatch(patch);
    }
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    } else {
        // Not a failure: the module keeps serving and goes online again with
        // the next exchange that succeeds.
        ORN_LOG_WARNING(m_logger, u"running offline: the cloud is not reachable");
    }
    return r;
}

OrnCode CQConnectionStateReporter::ReportOnline()
{
    std::unique_ptr<CQLocalDeviceView> view;
    if (OrnFailed(m_factory->CreateLocalDeviceView(m_store, m_logger, view)) || !view->IsOffline()) {
        return rc::Ok;
    }
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    if (OrnFailed(m_factory->CreatePatchBuilder(m_logger, builder))) {
        return rc::Ok;
    }
    // The monitor can turn on while the last exchange was a network failure; the patch then still
    // says not online and keeps the failure flag.
    const bool networkFailure = m_lastCallNetworkFailure.load();
    CQDataNode patch;
    OrnCode r = builder->SetNetworkState(patch, !networkFailure, networkFailure, u"");
    if (OrnSucceeded(r)) {
        r = m_applier->PostPatch(patch);
    }
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    return r;
}
