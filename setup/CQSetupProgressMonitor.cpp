/*
 * Merges the states and percentages of several install tasks into one figure and hands it on as a
 * local state patch. Change events only signal the monitor's own thread, which answers with
 * Refresh: it lists the tasks and rebuilds the active and inactive lists. Progress, cancel and
 * finish events change the fields directly on the calling thread. Both paths end in Publish, which
 * sends nothing unless a current task is set, so SetCurrentTask has to come first. Nested steps
 * take the lock again, so it must stay re-entrant.
 */
#include "setup/CQSetupProgressMonitor.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "setup/CQInstallTaskListCollector.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <new>
#include <utility>

static constexpr char16_t kOrnLogFileId[] = u"017979F7-2C6A-4E5E-9E75-CA50D4FBF63C";

namespace {

constexpr OrnCode kNoTaskToReport = orncode::NoTaskToReport;
constexpr OrnCode kValueOutOfRange = orncode::Absent;
constexpr OrnCode kCannotList = orncode::NotOpened;

} // namespace

void CQSetupProgressMonitor::Weight::Swap(Weight& a, Weight& b) noexcept
{
    OrnElementTraits<OrnWideString>::Swap(a.name, b.name);
    std::swap(a.weight, b.weight);
}

OrnCode CQSetupProgressMonitor::Weight::Assign(Weight& target, const Weight& source) noexcept
{
    target.weight = source.weight;
    return target.name.Assign(source.name);
}

CQSetupProgressMonitor::CQSetupProgressMonitor(CQLocalStatePatchBuilder* patchBuilder, IQSetupCallbacks* callbacks,
                                               IOrnBaseInstallTaskSource* taskSource, IQInstallWatchdog* watchdog,
                                               OrnLogger* logger)
    : m_logger(logger), m_patchBuilder(patchBuilder), m_callbacks(callbacks), m_taskSource(taskSource),
      m_watchdog(watchdog)
{
    // Taken before the arguments are checked, so that the Release in the destructor has its match
    // even when construction stops with BadArgument.
    if (m_taskSource != nullptr) {
        m_taskSource->AddRef();
    }
    // The watchdog is not checked because it is optional: Publish tests it before each use.
    if (m_patchBuilder == nullptr || m_callbacks == nullptr || m_taskSource == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // These names are never shown as the current task; an event for one of them is dropped or
    // credited to the first active task (see SetCurrentTask).
    for (std::u16string_view name : {std::u16string_view(u"setup"), std::u16string_view(u"fmw"),
                                     std::u16string_view(u"qev")}) {
        m_status = Append(m_ignoredTasks, name);
        if (OrnFailed(m_status)) {
            return;
        }
    }
    Weight av;
    static constexpr char16_t kAv[] = u"av";
    m_status = av.name.AssignRange(kAv, kAv + 2);
    if (OrnFailed(m_status)) {
        return;
    }
    // A task without an entry weighs 1, so progress of "av" moves the overall figure three times
    // as much as that of another task.
    av.weight = 3.0f;
    m_status = m_weights.PushBackSwap(av);
    if (OrnFailed(m_status)) {
        return;
    }
    m_status = m_lock.Initialize();
    if (OrnFailed(m_status)) {
        return;
    }
    // Auto-reset: one wait consumes the signal, and several changes arriving during a refresh lead
    // to one further refresh, not to one each.
    m_status = m_dataEvent.Create(OrnBasEvent::AutoReset, false);
    if (OrnFailed(m_status)) {
        return;
    }
    // Started after the lock and the event exist, because RunThread waits on the event and Refresh
    // takes the lock.
    const std::int32_t started = m_thread.StartThread(0, nullptr, 0, nullptr);
    if (OrnFailed(started)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{started});
    }
    // The first refresh runs at once.
    (void)m_dataEvent.Set();
}

CQSetupProgressMonitor::~CQSetupProgressMonitor()
{
    // Without a time limit: a refresh still running would otherwise touch
    // the fields freed below.
    const std::int32_t stopped = m_thread.StopThread(-1);
    if (OrnFailed(stopped)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{stopped});
    }
    if (m_taskSource != nullptr) {
        m_taskSource->Release();
        m_taskSource = nullptr;
    }
}

// Waits without a time limit for a stop request or a data signal. A failed refresh is only logged
// and the loop goes on, so the next change event tries again; a failed wait ends the thread.
std::int32_t CQSetupProgressMonitor::RunThread()
{
    OrnWaitSet waits;
    OrnBasEvent* stop = m_thread.GetThreadStopRequestEvent();
    OrnCode code = waits.AddHandle(stop);
    if (OrnSucceeded(code)) {
        code = waits.AddHandle(&m_dataEvent);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    for (;;) {
        OrnWaitRecord record;
        ORN_RETURN_IF_FAILED_LOG(m_logger, waits.Wait(-1, &record));
        // Checked before the data event, so a stop request wins when both are signalled and no new
        // refresh is begun.
        if (m_thread.IsStopRequested()) {
            return 0;
        }
        if (record.object == &m_dataEvent) {
            const OrnCode refreshed = Refresh();
            if (OrnFailed(refreshed)) {
                ORN_LOG_INFO(m_logger, OrnLogResult{refreshed});
            }
        }
    }
}

// Only signals: the listing itself runs on the monitor's thread, so the framework thread that
// reports a change does not wait for it.
FwCode CQSetupProgressMonitor::Wake()
{
    const std::int32_t set = m_dataEvent.Set();
    if (OrnFailed(set)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{set});
    }
    return set;
}

bool CQSetupProgressMonitor::Contains(const OrnVector<OrnWideString>& list, std::u16string_view name)
{
    for (const OrnWideString& entry : list) {
        if (entry.View() == name) {
            return true;
        }
    }
    return false;
}

// The name is copied into a local string first, so a failed copy leaves the list as it was.
OrnCode CQSetupProgressMonitor::Append(OrnVector<OrnWideString>& list, std::u16string_view name)
{
    OrnWideString copy;
    ORN_RETURN_IF_FAILED(copy.AssignRange(name.data(), name.data() + name.size()));
    return list.PushBackSwap(copy);
}

bool CQSetupProgressMonitor::IsIgnored(std::u16string_view name) const
{
    return Contains(m_ignoredTasks, name);
}

// For the known id the supported version is reported even when the request is refused: asking for
// version 4 gives null and 3, while an unknown id gives null and 0. No reference is taken with the
// pointer.
void* CQSetupProgressMonitor::QueryListener(std::uint32_t id, std::uint32_t version, std::uint32_t* listenerVersion)
{
    if (id == kIdOrnBaseInstallTaskListener) {
        if (listenerVersion != nullptr) {
            *listenerVersion = 3;
        }
        // The cast to the interface comes before the conversion to void*, because the receiver can
        // only turn the pointer back into that same interface type.
        return version < 4 ? static_cast<IOrnBaseInstallTaskListener*>(this) : nullptr;
    }
    if (listenerVersion != nullptr) {
        *listenerVersion = 0;
    }
    return nullptr;
}

FwCode CQSetupProgressMonitor::OnTaskListChanged(std::u16string_view name)
{
    ORN_LOG_VERBOSE(m_logger, name);
    return Wake();
}

// Mode and state are only logged here; the fields get their values from the listing that the
// refresh reads.
FwCode CQSetupProgressMonitor::OnTaskChanged(std::u16string_view name, std::uint32_t mode, std::int32_t state)
{
    ORN_LOG_VERBOSE(m_logger, name, mode, state);
    return Wake();
}

FwCode CQSetupProgressMonitor::OnTasksChanged()
{
    ORN_LOG_VERBOSE(m_logger);
    return Wake();
}

// The lock is held over both steps, so no other event can set a current task between them.
FwCode CQSetupProgressMonitor::OnTasksReset()
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    Reset();
    Publish(0);
    return rc::Ok;
}

// The percentage becomes 100 for a failure too; the state and the result tell the two apart. The
// current task is emptied only after Publish, which needs its name.
FwCode CQSetupProgressMonitor::OnAllTasksFinished(std::int32_t result)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    m_state = OrnFailed(result) ? kStateFailed : kStateFinished;
    m_progress = 100;
    Publish(result);
    (void)m_currentTask.SetLength(0); // emptying uses the inline units: it cannot fail
    return rc::Ok;
}

FwCode CQSetupProgressMonitor::OnTaskFinished(std::u16string_view name, std::int32_t result)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    // Only a success of an ignored task is dropped; a failure goes on, since it may have to be
    // shown under the first active task.
    if (OrnSucceeded(result) && IsIgnored(name)) {
        ORN_LOG_TRACE(m_logger, name);
        return rc::Ok;
    }
    // Set before the percentage is computed: with kStateCancelling still in place,
    // ComputeOverallProgress would count the 100 as 0.
    m_state = OrnFailed(result) ? kStateFailed : kStateFinished;
    const OrnCode current = SetCurrentTask(name);
    // Without a task to show, the event is answered with 0 all the same, so the task source does
    // not see this as a listener failure.
    if (OrnFailed(current)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{current}, name);
        return rc::Ok;
    }
    m_progress = ComputeOverallProgress(100, name);
    Publish(result);
    (void)m_currentTask.SetLength(0); // emptying uses the inline units: it cannot fail
    return rc::Ok;
}

// Leaves m_state alone: progress is published with the state that the last refresh or event set.
FwCode CQSetupProgressMonitor::OnTaskProgress(std::u16string_view name, std::uint32_t percent)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    const OrnCode current = SetCurrentTask(name);
    if (OrnFailed(current)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{current}, name);
        return rc::Ok;
    }
    m_progress = ComputeOverallProgress(percent, name);
    Publish(0);
    return rc::Ok;
}

FwCode CQSetupProgressMonitor::OnTaskCancellable(std::u16string_view name, const std::uint8_t* cancellable)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    const OrnCode current = SetCurrentTask(name);
    if (OrnFailed(current)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{current}, name);
        return rc::Ok;
    }
    // A null pointer counts as not cancellable.
    m_cancellable = cancellable != nullptr ? *cancellable : 0;
    Publish(0);
    return rc::Ok;
}

// The state stays until a later finish event, reset or refresh replaces it. Meanwhile Publish
// offers no cancel, and new progress counts as 0 percent of the running task.
FwCode CQSetupProgressMonitor::OnCancelRequested()
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    m_state = kStateCancelling;
    Publish(0);
    return rc::Ok;
}

// Keeps the order of the names, so element 0 is the first active task that is not ignored. The
// member list is emptied before names is read, so names must not be m_activeTasks itself; Refresh
// passes a local list.
OrnCode CQSetupProgressMonitor::SetActiveTasks(const OrnVector<OrnWideString>& names)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    (void)m_activeTasks.Resize(0); // shrinking cannot fail
    for (const OrnWideString& name : names) {
        if (IsIgnored(name.View())) {
            continue;
        }
        ORN_LOG_TRACE(m_logger, name.View());
        ORN_RETURN_IF_FAILED(m_activeTasks.PushBack(name));
    }
    if (m_activeTasks.IsEmpty()) {
        ORN_LOG_TRACE(m_logger, static_cast<std::uint64_t>(0));
    }
    return rc::Ok;
}

OrnCode CQSetupProgressMonitor::SetCurrentTask(std::u16string_view name)
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    // An ignored task never replaces a current one. With none set, the first active task stands in
    // for it; the nested call ends there, because SetActiveTasks keeps ignored names out of that
    // list.
    if (IsIgnored(name)) {
        if (!m_currentTask.IsEmpty() || m_activeTasks.IsEmpty()) {
            return kNoTaskToReport;
        }
        // The view must not point into m_currentTask, which the call
        // overwrites; the first active name lives in m_activeTasks.
        return SetCurrentTask(m_activeTasks[0].View());
    }
    ORN_RETURN_IF_FAILED(m_currentTask.AssignRange(name.data(), name.data() + name.size()));
    ORN_LOG_TRACE(m_logger, name);
    return rc::Ok;
}

OrnCode CQSetupProgressMonitor::MapMode(std::uint32_t value, std::uint32_t& mode)
{
    if (value <= 4) {
        mode = value;
        return rc::Ok;
    }
    ORN_LOG_WARNING(m_logger, value);
    return kValueOutOfRange;
}

// The value arrives unsigned but is read as signed: 0xFFFFFFFF is -1 and gives 0, 3 gives 4
// (kStateFinished), and 6 is refused.
OrnCode CQSetupProgressMonitor::MapState(std::uint32_t value, std::uint32_t& state)
{
    const auto v = static_cast<std::int32_t>(value);
    if (v >= -1 && v <= 5) {
        state = static_cast<std::uint32_t>(v + 1);
        return rc::Ok;
    }
    ORN_LOG_WARNING(m_logger, v);
    return kValueOutOfRange;
}

// Names are compared exactly, so a different spelling falls back to the weight 1.
float CQSetupProgressMonitor::GetTaskWeight(std::u16string_view name)
{
    for (const Weight& entry : m_weights) {
        if (entry.name.View() == name) {
            return entry.weight;
        }
    }
    return 1.0f;
}

// Weighs the task's percentage against the inactive tasks, which count as done. Example: "av" is
// active at 50 and the ignored "fmw" is inactive, with m_pendingCount 0. The total is 3 + 1 = 4,
// the share 3 * 50 = 150 and the done part 100 * 1, so (150 + 100) / 4 = 62.5 is reported as 62.
std::uint32_t CQSetupProgressMonitor::ComputeOverallProgress(std::uint32_t percent, std::u16string_view name)
{
    OrnCriticalSectionLock hold;
    const OrnCode locked = hold.Acquire(m_lock);
    if (OrnFailed(locked)) {
        return percent;
    }
    if (m_hasTasks == 0) {
        ORN_LOG_INFO(m_logger, percent);
        return percent;
    }
    if (m_state == kStateCancelling) {
        percent = 0;
    }
    // While this count is above 0 the task's own percentage is returned, without weights.
    if (m_pendingCount > 0) {
        return percent;
    }
    float total = 0.0f;
    for (const OrnWideString& task : m_allTasks) {
        total += GetTaskWeight(task.View());
    }
    const std::u16string_view current = m_currentTask.View();
    // Other active tasks leave the total, so it holds just the current task and the inactive ones;
    // otherwise their unknown progress would hold the figure down.
    for (const OrnWideString& task : m_activeTasks) {
        if (task.View() != current) {
            total -= GetTaskWeight(task.View());
        }
    }
    // After Reset the lists are empty and the total is 0; this return keeps the division below
    // from running on it.
    if (!(total > 0.0f)) {
        return 0;
    }
    float done = 0.0f;
    for (const OrnWideString& task : m_inactiveTasks) {
        done += GetTaskWeight(task.View());
    }
    const float share = GetTaskWeight(name) * static_cast<float>(percent);
    const float overall = (share + 100.0f * done) / total;
    // A task missing from the listing adds a share the total does not hold:
    // never report more than the whole.
    if (!(overall < 100.0f)) {
        return 100;
    }
    return static_cast<std::uint32_t>(overall);
}

// The copy is made first and swapped in last, so out is unchanged on failure.
OrnCode CQSetupProgressMonitor::GetApplicationId(std::u16string_view name, OrnWideString& out)
{
    // The application id is the task name itself.
    OrnWideString copy;
    ORN_RETURN_IF_FAILED(copy.AssignRange(name.data(), name.data() + name.size()));
    OrnElementTraits<OrnWideString>::Swap(out, copy);
    return rc::Ok;
}

// Listing comes first and without the lock, so events are not held up while it runs, and a failed
// listing leaves the fields as they were. Everything after it runs under one hold, so no event
// sees half-built lists.
OrnCode CQSetupProgressMonitor::Refresh()
{
    ORN_LOG_TRACE(m_logger);
    // hasTasks is cleared under the lock below: events read it meanwhile.
    CQInstallTaskRecordVector records;
    std::uint32_t count = 0;
    std::uint8_t showPending = 0;
    OrnCode listed = rc::Ok;
    try {
        listed = ListInstallTasks(m_taskSource, records, &count, &showPending);
    } catch (const std::bad_alloc&) {
        // Turned into a code like the other failures, so that the exception does not leave the
        // worker thread.
        listed = rc::OutOfMemory;
    }
    if (OrnFailed(listed)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{listed});
        return kCannotList;
    }

    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    m_hasTasks = 0;
    (void)m_inactiveTasks.Resize(0); // shrinking cannot fail
    (void)m_allTasks.Resize(0); // shrinking cannot fail
    (void)m_activeTasks.Resize(0); // shrinking cannot fail
    OrnVector<OrnWideString> activeNames;
    const CQInstallTaskRecord* first = nullptr;
    for (const CQInstallTaskRecord& record : records) {
        OrnCode code = Append(m_allTasks, record.name);
        if (OrnFailed(code)) {
            return code;
        }
        if (record.name.empty()) {
            continue;
        }
        if (!record.IsActive()) {
            ORN_RETURN_IF_FAILED(Append(m_inactiveTasks, record.name));
            if (!IsIgnored(record.name)) {
                ++m_pendingCount;
            }
        } else {
            ORN_RETURN_IF_FAILED(Append(activeNames, record.name));
            if (first == nullptr) {
                first = &record;
            }
        }
    }
    ORN_RETURN_IF_FAILED(SetActiveTasks(activeNames));
    // The list is tested too, because first may be an ignored task and the filtered list then be
    // empty.
    if (first != nullptr && !m_activeTasks.IsEmpty()) {
        m_cancellable = first->cancellable;
        OrnCode code = SetCurrentTask(m_activeTasks[0].View());
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        }
        // A value that cannot be mapped leaves the earlier mode in place, and likewise the state
        // below; the refresh still publishes.
        code = MapMode(first->mode, m_mode);
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        }
        code = MapState(first->state, m_state);
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        }
        // Comes after MapState, which would overwrite it, and before the percentage is computed,
        // which depends on this state.
        if (showPending != 0) {
            m_state = kStateCancelling;
        }
        // Must precede the next call: with the flag at 0, ComputeOverallProgress returns the
        // percentage unweighted.
        m_hasTasks = 1;
        m_progress = ComputeOverallProgress(first->percent, first->name);
    } else {
        Reset();
    }
    Publish(0);
    return rc::Ok;
}

void CQSetupProgressMonitor::Reset()
{
    OrnCriticalSectionLock hold;
    const OrnCode locked = hold.Acquire(m_lock);
    if (OrnFailed(locked)) {
        return;
    }
    m_progress = 0;
    m_cancellable = 0;
    m_pendingCount = 0;
    m_state = 0;
    (void)m_allTasks.Resize(0); // shrinking cannot fail
    (void)m_inactiveTasks.Resize(0); // shrinking cannot fail
    (void)m_activeTasks.Resize(0); // shrinking cannot fail
    (void)m_currentTask.SetLength(0); // emptying uses the inline units: it cannot fail
}

// The watchdog is touched first, so even an event that publishes nothing counts as a sign of life.
// Failures are logged and not returned.
void CQSetupProgressMonitor::Publish(std::int32_t result)
{
    if (m_watchdog != nullptr) {
        m_watchdog->Touch();
    }
    CQDataNode patch;
    {
        OrnCriticalSectionLock hold;
        const OrnCode locked = hold.Acquire(m_lock);
        if (OrnFailed(locked)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{locked});
            return;
        }
        const std::u16string_view current = m_currentTask.View();
        // This is where a call without a current task ends, for instance right after Reset: no
        // patch is built.
        if (current.empty() || IsIgnored(current)) {
            ORN_LOG_INFO(m_logger, current);
            return;
        }
        ORN_LOG_TRACE(m_logger, current, m_state, m_mode, m_progress, static_cast<bool>(m_cancellable));
        OrnWideString appId;
        GetApplicationId(current, appId);
        // State 4 can also come from a refresh, since MapState turns the task state 3 into it, so
        // the watchdog may be stopped from either path.
        if (m_state == kStateFinished || m_state == kStateFailed) {
            if (m_watchdog != nullptr) {
                m_watchdog->Stop();
            }
        }
        // Cancel is withdrawn once cancelling has begun, even if the task still says that it can
        // be cancelled.
        const bool offerCancel = m_state != kStateCancelling && m_cancellable != 0;
        // The narrowing loses nothing: m_state stays within 0 to 8 and m_mode within 0 to 4.
        const OrnCode built = m_patchBuilder->SetSetupProgress(
            patch, offerCancel, OrnStringRefBase<char16_t>{appId.Data(), appId.Length()}, m_progress,
            static_cast<std::uint16_t>(m_state), result, static_cast<std::uint16_t>(m_mode), true, true);
        if (OrnFailed(built)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{built});
            return;
        }
        // The hold of this step ends here; a caller's own hold lasts, so
        // the patch still goes in while the caller's view of the state does.
    }
    const OrnCode applied = m_callbacks->ApplyPatch(patch);
    if (OrnFailed(applied)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{applied});
    }
}

CQSetupProgressMonitor::Snapshot CQSetupProgressMonitor::GetSnapshot()
{
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(m_lock); // cannot fail on the initialised section
    // The name is copied into a string of its own, so the snapshot stays valid after the lock is
    // released and the current task changes.
    return Snapshot{m_state,
                    m_mode,
                    m_progress,
                    m_cancellable,
                    m_pendingCount,
                    m_hasTasks != 0,
                    std::u16string(m_currentTask.View())};
}
