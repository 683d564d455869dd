/*
 * Watches for install activity with a time stamp and a periodic timer. Touch makes sure the timer
 * exists and then renews the stamp; each tick measures the stamp's age and, once it is too old,
 * asks the task source and then the tree reader before it publishes. Start either begins this
 * watch or clears it and publishes the end of an unfinished setup. Stop clears stamp and timer,
 * and a later Touch begins again.
 */
#include "setup/CQInstallWatchdog.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "platform/sys/OrnSysTime.h"
#include "setup/CQInstallTaskListCollector.h"
#include "setup/SetupText.h"

static constexpr char16_t kOrnLogFileId[] = u"D8BC66E7-B160-4C2A-8405-AEDAD489DA71";

CQInstallWatchdog::CQInstallWatchdog(CQLocalStatePatchBuilder* patchBuilder, CQDataTreeReader* treeReader,
                                     IQSetupCallbacks* callbacks, IOrnBaseInstallTaskSource* taskSource,
                                     OrnLogger* logger, CQInstallWatchdogFactory* factory)
    : m_logger(logger), m_factory(factory), m_patchBuilder(patchBuilder), m_treeReader(treeReader),
      m_callbacks(callbacks), m_taskSource(taskSource)
{
    // The reference is taken before the argument check, so the destructor can release any non-null
    // source, even when construction was rejected.
    if (taskSource != nullptr) {
        taskSource->AddRef();
    }
    if (patchBuilder == nullptr || treeReader == nullptr || callbacks == nullptr || taskSource == nullptr ||
        factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    if (m_status = m_timerLock.Initialize(); OrnFailed(m_status)) {
        return;
    }
    m_status = m_stampLock.Initialize();
}

CQInstallWatchdog::~CQInstallWatchdog()
{
    // StopTimer takes both locks, so it is skipped when construction ended before both were
    // initialised.
    if (m_timerLock.IsInitialized() && m_stampLock.IsInitialized()) {
        StopTimer();
    }
    // The timer must be gone before the task source is released, since a tick may still be listing
    // tasks through it.
    m_timer.reset();
    if (m_taskSource != nullptr) {
        m_taskSource->Release();
    }
}

bool CQInstallWatchdog::HasActiveTask()
{
    ORN_LOG_TRACE(m_logger);
    CQInstallTaskRecordVector records;
    // A failed listing counts as no active task, so both callers then go on to the setup check.
    if (OrnFailed(ListInstallTasks(m_taskSource, records))) {
        return false;
    }
    for (const CQInstallTaskRecord& record : records) {
        if (record.IsActive()) {
            return true;
        }
    }
    return false;
}

OrnCode CQInstallWatchdog::Touch()
{
    ORN_LOG_TRACE(m_logger);
    {
        OrnCriticalSectionLock lock;
        if (const OrnCode code = lock.Acquire(m_timerLock); OrnFailed(code)) {
            return code;
        }
        // A timer that already runs is kept, so frequent touches move only the stamp and do not
        // restart the period.
        if (m_timer == nullptr) {
            ORN_RETURN_IF_FAILED(m_factory->CreateTimer(this, kPeriodMs, m_timer));
        }
    }
    // The timer lock has been released by now. A tick needs the stamp lock, and StopTimer waits
    // for that tick while it holds the timer lock, so nesting the two here could deadlock.
    OrnCriticalSectionLock lock;
    if (const OrnCode code = lock.Acquire(m_stampLock); OrnFailed(code)) {
        return code;
    }
    m_stamp = OrnGetTimestamp();
    return rc::Ok;
}

void CQInstallWatchdog::OnTimer(OrnCode, bool&)
{
    ORN_LOG_TRACE(m_logger);
    std::uint32_t stamp = 0;
    {
        OrnCriticalSectionLock lock;
        if (OrnFailed(lock.Acquire(m_stampLock))) {
            return;
        }
        // Only the copy is made under the lock; listing and publishing run without it, so a Touch
        // is not held up by them.
        stamp = m_stamp;
    }
    // Zero means not watching: either the watch was stopped, or this tick came between the timer's
    // creation and the first stamp.
    if (stamp == 0) {
        return;
    }
    // Unsigned subtraction: a wrap of the 32-bit stamp does no harm.
    if (static_cast<std::uint32_t>(OrnGetTimestamp() - stamp) < kStallMs) {
        // A stamp of 0xFFFFFF00 read at 0x100 gives an age of 0x200, or 512 ms. As ticks come
        // every 300000 ms, a stall can be noticed up to about one period after the limit.
        return;
    }
    // Silence alone is no stall: while a task is listed as active the timer runs on and the next
    // tick checks again.
    if (HasActiveTask()) {
        return;
    }
    if (!m_treeReader->IsSetupActive()) {
        return;
    }
    // The timer must not be stopped from here, because destroying it waits for the tick in
    // progress, which is this one.
    PublishSetupState(kStallCode);
}

void CQInstallWatchdog::Start()
{
    ORN_LOG_TRACE(m_logger);
    if (HasActiveTask()) {
        (void)Touch(); // best effort, as from the progress sink
        return;
    }
    // Clears any earlier watch first, so that no tick publishes a stall after the end has been
    // published.
    StopTimer();
    if (m_treeReader->IsSetupActive()) {
        PublishSetupState(rc::Ok);
    }
}

void CQInstallWatchdog::Stop()
{
    ORN_LOG_TRACE(m_logger);
    StopTimer();
}

void CQInstallWatchdog::StopTimer()
{
    ORN_LOG_TRACE(m_logger);
    {
        // The stamp is cleared before the timer goes, so a tick that starts in between reads 0 and
        // publishes nothing.
        OrnCriticalSectionLock lock;
        if (OrnSucceeded(lock.Acquire(m_stampLock))) {
            m_stamp = 0;
        }
    }
    std::unique_ptr<OrnPeriodicTimer> timer;
    {
        OrnCriticalSectionLock lock;
        if (OrnFailed(lock.Acquire(m_timerLock))) {
            return;
        }
        // The move leaves m_timer null, which is what lets the next Touch create a new timer.
        timer = std::move(m_timer);
        // Destroying it here waits for a tick in progress; a tick takes only
        // the stamp lock, so holding the timer lock cannot deadlock it.
        timer.reset();
    }
}

bool CQInstallWatchdog::IsWatchingForTesting()
{
    OrnCriticalSectionLock lock;
    if (OrnFailed(lock.Acquire(m_timerLock))) {
        return false;
    }
    return m_timer != nullptr;
}

void CQInstallWatchdog::PublishSetupState(OrnCode code)
{
    ORN_LOG_TRACE(m_logger, OrnLogResult{code});
    std::u16string appId;
    CQU16Output appIdOut(appId);
    OrnCode step = m_treeReader->GetSetupApplicationId(appIdOut);
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{step});
        return;
    }
    CQDataNode patch;
    step = m_patchBuilder->SetSetupProgress(patch, false, TextRef(appId), 0, code != rc::Ok ? 8 : 4, code, 0,
                                            true, true);
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{step});
        return;
    }
    step = m_callbacks->ApplyPatch(patch);
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{step});
    }
}
