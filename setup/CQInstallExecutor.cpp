/*
 * Runs the install side of setup. Start builds the parts and registers them with the framework,
 * Stop takes them down, and a worker thread does the jobs that two events ask for: one job applies
 * the restart flag as a patch, the other reports the setup result to the framework. The item
 * callback and Wake only set an event, while StartInstall does its work on the caller's thread.
 * m_lock guards the parts that Stop releases; it must not be held while waiting for the worker or
 * for endpoint deliveries, since both may be waiting for it.
 */
#include "setup/CQInstallExecutor.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "messaging/HostMessageIds.h"
#include "setup/CQInstallTaskListCollector.h"
#include "setup/CQStringPairListSink.h"
#include "setup/SetupText.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"CD1926AC-CBDF-4460-9E89-54658D22F77A";

namespace {

constexpr OrnCode kNoInstallTask = orncode::NoInstallTask;
constexpr char16_t kSetupItem[] = u"qev_setup";

// Clears the pointer before the call, so releasing the same field again does nothing. The
// destructor relies on this: after an ordinary Stop m_listenerToken is already null.
template <class T>
void ReleaseCounted(T*& p)
{
    if (p != nullptr) {
        std::exchange(p, nullptr)->Release();
    }
}

// Owns one counted reference for a scope, which covers the early returns of the
// ORN_RETURN_IF_FAILED macros. It is filled through &p, so p must be null at that moment or the
// old reference is lost. Hand on p, not the Held itself: a copy would release the same reference
// twice.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() { ReleaseCounted(p); }
};

} // namespace

// Thread object that only forwards to RunWorker. It refers to the executor without owning it, so
// the thread must have ended before the executor's members go; the Stop in the destructor sees to
// that.
class CQInstallExecutor::Worker final : public OrnBasThread {
public:
    explicit Worker(CQInstallExecutor& owner) : m_owner(owner) {}
    std::int32_t Run() override { return m_owner.RunWorker(); }

private:
    CQInstallExecutor& m_owner;
};

CQInstallExecutor::CQInstallExecutor(IQSetupCallbacks* callbacks, CQDocStore* docStore, CQComponentLoader* loader,
                                     OrnLogger* logger, IQHostMessageEndpoint* endpoint,
                                     CQDelayedPublisher* publisher, CQInstallExecutorFactory* factory)
    : CQMessageSink(endpoint, logger), m_factory(factory), m_docStore(docStore), m_callbacks(callbacks),
      m_publisher(publisher), m_loader(loader)
{
    // Taken before the argument check, because the destructor releases the loader even when
    // construction failed.
    if (m_loader != nullptr) {
        m_loader->AddRef();
    }
    if (callbacks == nullptr || docStore == nullptr || loader == nullptr || endpoint == nullptr ||
        publisher == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_worker.reset(new (std::nothrow) Worker(*this));
    if (m_worker == nullptr) {
        m_status = rc::OutOfMemory;
        return;
    }
    if (m_status = m_lock.Initialize(); OrnFailed(m_status)) {
        return;
    }
    // Auto-reset events keep one signal until a wait takes it: a Wake that comes while the worker
    // is busy is served afterwards, and several in a row may end in a single job.
    if (m_status = m_wakeEvent.Create(OrnBasEvent::AutoReset, false); OrnFailed(m_status)) {
        return;
    }
    m_status = m_setupItemEvent.Create(OrnBasEvent::AutoReset, false);
}

CQInstallExecutor::~CQInstallExecutor()
{
    // Without a lock the constructor gave up before Start could work, so there is nothing to stop.
    // Called from a destructor, Stop is this class's own, not an override in a derived class.
    if (m_lock.IsInitialized()) {
        (void)Stop(); // a destructor has no one to tell
    }
    ReleaseCounted(m_listenerToken);
    ReleaseCounted(m_notificationService);
    ReleaseCounted(m_frameworkModule);
    ReleaseCounted(m_loader);
}

OrnCode CQInstallExecutor::LoadModule()
{
    // Held from the first Start on; a later Start uses the same objects.
    if (m_frameworkModule == nullptr) {
        static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer",
                                                     &kIidOrnBaseModule0A};
        // The object comes back as a void pointer; the cast holds because the descriptor asks for
        // exactly the module interface.
        void* object = nullptr;
        ORN_RETURN_IF_FAILED(m_loader->CreateObject(kBaseModule, &object));
        m_frameworkModule = static_cast<IOrnBaseModule*>(object);
    }
    return rc::Ok;
}

// Builds the parts in order of need, under the lock, then subscribes and starts the worker without
// it. A failure returns at once and leaves m_started set, so another Start is refused until Stop
// has cleared the partial state.
OrnCode CQInstallExecutor::Start()
{
    ORN_LOG_INFO(Logger());
    OrnCriticalSectionLock lock;
    OrnCode code = lock.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_started) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    auto fail = [this](OrnCode failure) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{failure});
        return failure;
    };
    m_started = true; // from here on Stop has something to undo
    if (m_patchBuilder == nullptr) {
        if (code = m_factory->CreatePatchBuilder(Logger(), m_patchBuilder); OrnFailed(code)) {
            return fail(code);
        }
    }
    if (code = LoadModule(); OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_frameworkModule->RequestInstallRunner({reinterpret_cast<void**>(&m_installRunner), 2});
        OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_frameworkModule->RequestTaskSource({reinterpret_cast<void**>(&m_taskSource), 3}); OrnFailed(code)) {
        return fail(code);
    }
    // The service outlives Stop, so a second Start skips this request; the subscription below is
    // made anew each time, because Stop releases its token.
    if (m_notificationService == nullptr) {
        code = m_frameworkModule->RequestNotificationService({reinterpret_cast<void**>(&m_notificationService), 1});
        if (OrnFailed(code)) {
            return fail(code);
        }
    }
    if (code = m_notificationService->Subscribe(this, &m_listenerToken); OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_factory->CreateTreeReader(m_docStore, &m_treeReader); OrnFailed(code)) {
        return fail(code);
    }
    // Needs the patch builder, the reader and the task source made above, and is itself handed to
    // the progress sink and the monitor below. ReleaseParts depends on this order.
    if (code = m_factory->CreateWatchdog(m_patchBuilder.get(), m_treeReader, m_callbacks, m_taskSource, Logger(),
                                         m_watchdog);
        OrnFailed(code)) {
        return fail(code);
    }
    // Comes before either registration, since the framework may call the sink or the monitor as
    // soon as it is registered, and both use the watchdog.
    m_watchdog->Start();
    if (code = m_factory->CreateProgressSink(m_patchBuilder.get(), m_callbacks, m_publisher, m_watchdog.get(),
                                             Logger(), m_progressSink);
        OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_installRunner->RegisterSink(m_progressSink.get(), &m_sinkToken); OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_factory->CreateProgressMonitor(m_patchBuilder.get(), m_callbacks, m_taskSource, m_watchdog.get(),
                                                Logger(), m_progressMonitor);
        OrnFailed(code)) {
        return fail(code);
    }
    if (code = m_taskSource->RegisterListener(m_progressMonitor.get(), &m_monitorToken); OrnFailed(code)) {
        return fail(code);
    }
    // The endpoint's handler list is taken outside the section: a delivery
    // in flight holds that list and may wait for the section (StartInstall).
    lock.Release();
    // A failure midway leaves the earlier ids subscribed; UnsubscribeAll in Stop ends them.
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::InstallExecutor, QevMessageKind::Request>) {
        if (code = SubscribeRequest(id); OrnFailed(code)) {
            return fail(code);
        }
    }
    // The stop request of an earlier run stays set; cleared, the worker of a
    // second Start waits for its jobs instead of ending at once.
    if (OrnBasEvent* stop = m_worker->GetThreadStopRequestEvent(); stop != nullptr) {
        (void)stop->Reset();
    }
    if (code = m_worker->StartThread(0, nullptr, 0, nullptr); OrnFailed(code)) {
        return fail(code);
    }
    // Best effort: a restart flag that cannot be refreshed does not fail
    // the start.
    (void)RefreshRestartNeeded();
    return rc::Ok;
}

void CQInstallExecutor::ReleaseParts()
{
    // Registrations first: each release waits for a callback in flight, so
    // no part is called once it is destroyed.
    ReleaseCounted(m_listenerToken);
    ReleaseCounted(m_sinkToken);
    ReleaseCounted(m_monitorToken);
    // Users go before what they use: the sink and the monitor hold the watchdog, which holds the
    // reader, the task source and the patch builder. Releasing the builder earlier would leave the
    // others with a dangling pointer.
    m_progressSink.reset();
    m_progressMonitor.reset();
    m_watchdog.reset();
    ReleaseCounted(m_treeReader);
    ReleaseCounted(m_installRunner);
    ReleaseCounted(m_taskSource);
    m_patchBuilder.reset();
}

OrnCode CQInstallExecutor::Stop()
{
    ORN_LOG_INFO(Logger());
    // Outside the section, as in Start: ending a subscription waits for the
    // endpoint's deliveries in flight, which may wait for the section.
    UnsubscribeAll();
    if (m_worker != nullptr) {
        // Also outside the section: the worker's restart-needed job takes m_lock, so a Stop that
        // held it here could wait forever. A failure is logged and the teardown goes on.
        if (const OrnCode code = m_worker->StopThread(-1); OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        }
    }
    OrnCriticalSectionLock lock;
    if (OrnFailed(lock.Acquire(m_lock))) {
        return rc::Ok;
    }
    ReleaseParts();
    // Allows the next Start, which finds the module and the notification service still in place
    // and makes the rest again.
    m_started = false;
    return rc::Ok;
}

OrnCode CQInstallExecutor::Wake() { return m_wakeEvent.Set(); }

// Sleeps until one of three events is set and runs the matching job. The stop event matches
// neither branch, so job stays Ok and the loop condition ends the thread. A failed job is logged
// and the loop goes on, but a failed wait ends it, as repeating it could spin.
std::int32_t CQInstallExecutor::RunWorker()
{
    ORN_LOG_TRACE(Logger());
    OrnWaitSet waits;
    // Three distinct handles in a fresh set: none is refused.
    (void)waits.AddHandle(&m_setupItemEvent);
    (void)waits.AddHandle(&m_wakeEvent);
    (void)waits.AddHandle(m_worker->GetThreadStopRequestEvent());
    while (!m_worker->IsStopRequested()) {
        OrnWaitRecord record;
        const OrnCode code = waits.Wait(-1, &record);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{code});
            break;
        }
        OrnCode job = rc::Ok;
        if (record.object == &m_setupItemEvent) {
            job = RefreshRestartNeeded();
        } else if (record.object == &m_wakeEvent) {
            job = CheckSetupState();
        }
        if (OrnFailed(job)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{job});
        }
    }
    ORN_LOG_TRACE(Logger());
    return 0;
}

// Runs under m_lock from the check to the patch, so Stop cannot release the patch builder in
// between. After a Stop the builder is null and the answer is rc::WrongState.
OrnCode CQInstallExecutor::RefreshRestartNeeded()
{
    OrnCriticalSectionLock lock;
    OrnCode code = lock.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_notificationService == nullptr || m_patchBuilder == nullptr) {
        return rc::WrongState;
    }
    bool flag = false;
    OrnVector<StringPair> pairs;
    CQStringPairListSink sink(pairs);
    code = m_notificationService->ListItems(&flag, &sink);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        // A failed listing counts as no restart needed: the code is not returned, and the patch
        // below still writes false.
        flag = false;
    }
    bool needed = false;
    if (flag) {
        // Both signs are required. With flag true and the pairs "a" and "qev_setup", needed
        // becomes true at the second pair; with flag false the same pairs give false.
        for (const StringPair& pair : pairs) {
            if (pair.first.View() == kSetupItem) {
                needed = true;
                break;
            }
        }
    }
    CQDataNode patch;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_patchBuilder->SetRestartNeeded(patch, needed));
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_callbacks->ApplyPatch(patch));
    ORN_LOG_TRACE(Logger(), needed);
    return rc::Ok;
}

// Works without m_lock: it makes a reader of its own instead of using m_treeReader, which Stop
// releases. A setup that has not passed state 3 has no result yet, so the job ends with Ok and
// reports nothing.
OrnCode CQInstallExecutor::CheckSetupState()
{
    Held<CQDataTreeReader> reader;
    OrnCode code = m_factory->CreateTreeReader(m_docStore, &reader.p);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    if (!reader.p->IsSetupStateAboveThree()) {
        return rc::Ok;
    }
    const bool four = reader.p->IsSetupStateFour();
    std::u16string appId;
    CQU16Output appIdOut(appId);
    if (code = reader.p->GetSetupApplicationId(appIdOut); OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        // The report goes out even without an id; clearing drops whatever a failed read may have
        // left in the string.
        appId.clear();
    }
    // The module object stays from the first Start until destruction.
    IOrnBaseModule* module = m_frameworkModule;
    if (module == nullptr) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{rc::WrongState});
        return rc::WrongState;
    }
    Held<IOrnBaseSetupResultReceiver> receiver;
    ORN_RETURN_IF_FAILED_LOG(Logger(), module->CreateObject(1, reinterpret_cast<void**>(&receiver.p)));
    // The second argument is false for state 4 and true for any other state above 3, so the
    // timed-out result, state 5, is reported with true.
    ORN_RETURN_IF_FAILED_LOG(Logger(), receiver.p->ReportSetupResult(appId, !four));
    return rc::Ok;
}

// Lists the framework's install tasks first: if there are some, that install is resumed through
// the handover object, otherwise a new one is run. The text is only logged and does not affect the
// choice.
OrnCode CQInstallExecutor::StartInstall(std::u16string_view text)
{
    ORN_LOG_VERBOSE(Logger(), text);
    // References of our own, so that a Stop meanwhile cannot pull the
    // services from under the call.
    Held<IOrnBaseInstallTaskSource> source;
    Held<IOrnBaseInstallRunner> runner;
    IOrnBaseModule* module = nullptr;
    {
        OrnCriticalSectionLock lock;
        if (const OrnCode code = lock.Acquire(m_lock); OrnFailed(code)) {
            return code;
        }
        if (m_taskSource == nullptr || m_installRunner == nullptr || m_frameworkModule == nullptr) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{rc::WrongState});
            return rc::WrongState;
        }
        source.p = m_taskSource;
        source.p->AddRef();
        runner.p = m_installRunner;
        runner.p->AddRef();
        // Needs no reference of its own, because the module is released only by the destructor.
        module = m_frameworkModule;
    }
    CQInstallTaskRecordVector records;
    // Called after the lock is given up, so a slow framework call does not hold up Stop or the
    // worker. A failed listing does not end the method: like an empty one, it leads to a new run.
    OrnCode code = ListInstallTasks(source.p, records);
    if (OrnFailed(code)) {
        if (code == kNoInstallTask) {
            ORN_LOG_INFO(Logger(), OrnLogResult{code});
        }
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    } else if (!records.empty()) {
        ORN_LOG_INFO(Logger(), static_cast<std::uint64_t>(records.size()));
        Held<IOrnBaseInstallHandover> handover;
        ORN_RETURN_IF_FAILED_LOG(Logger(), module->CreateObject(7, reinterpret_cast<void**>(&handover.p)));
        ORN_RETURN_IF_FAILED_LOG(Logger(), handover.p->ResumeInstall());
        return rc::Ok;
    }
    ORN_LOG_INFO(Logger());
    std::int32_t result = 0;
    ORN_RETURN_IF_FAILED_LOG(Logger(), runner.p->Run(&result, 5000, 0));
    // Two codes are in play: a failed Run call is returned to the caller, while a failure
    // delivered in result is only logged and the method still returns Ok.
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{result});
    }
    return rc::Ok;
}

// Looks for "qev_setup" among the changed items and leaves the work to the worker. Running the job
// here could deadlock: it needs m_lock, which Stop holds while releasing the listener token waits
// for this callback. The framework gets Ok whatever happens in the walk.
FwCode CQInstallExecutor::OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items, std::uint32_t* word)
{
    ORN_LOG_INFO(Logger());
    if (word != nullptr) {
        *word = 0xFFFFFFFF;
    }
    if (items == nullptr) {
        return rc::Ok;
    }
    FwCode code = items->Reset();
    while (OrnSucceeded(code)) {
        Held<IOrnBaseItem> item;
        code = items->Current(&item.p);
        if (OrnFailed(code) || item.p == nullptr) {
            break;
        }
        std::u16string name;
        CQU16Output nameOut(name);
        if (code = item.p->GetName(&nameOut); OrnFailed(code)) {
            break;
        }
        // One match is enough, since the job reads the whole list again; the remaining items are
        // not visited.
        if (name == kSetupItem) {
            (void)m_setupItemEvent.Set();
            return rc::Ok;
        }
        code = items->MoveNext();
    }
    // The ordinary end of the walk, so it is logged as information and not as an error.
    if (code == rc::NoCurrentItem) {
        ORN_LOG_INFO(Logger(), OrnLogResult{code});
    } else if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return rc::Ok;
}

// Reads the ids from the uninstall configuration and turns them into application names through the
// document store. It takes no lock, because Stop waits for deliveries in flight and the readers
// made here belong to this call alone.
OrnCode CQInstallExecutor::OnGetUninstallListRequest(const CQMsgPayloadEmpty&, const GUID&,
                                                     CQMsgPayloadStringList& reply)
{
    ORN_LOG_VERBOSE(Logger());
    Held<CQUninstallConfigReader> uninstallReader;
    OrnCode code = m_factory->CreateUninstallReader(Logger(), &uninstallReader.p);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    Held<CQDataTreeReader> treeReader;
    if (code = m_factory->CreateTreeReader(m_docStore, &treeReader.p); OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    std::vector<std::u16string> ids;
    if (code = uninstallReader.p->ReadLines(ids); OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    std::vector<std::u16string> names;
    if (code = treeReader.p->GetAppNames(names, ids); OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    for (const std::u16string& name : names) {
        // A new string for each name, because PushBackSwap exchanges contents with the list. If a
        // later name fails, the earlier ones stay in reply and the code tells the caller that the
        // list is incomplete.
        OrnWideString text;
        if (code = text.AssignRange(name.data(), name.data() + name.size()); OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{code});
            return code;
        }
        if (code = reply.list.PushBackSwap(text); OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{code});
            return code;
        }
    }
    return rc::Ok;
}
