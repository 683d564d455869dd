// Binds the install side of product setup to the framework base module
// "ravoredurer". While started it holds the module's install runner and
// install task source (the module object and its notification service are
// held from the first Start until destruction), registers the install
// progress sink, the setup progress monitor and its own item listener,
// keeps the install watchdog, serves request 12501 (the uninstall list)
// and runs one worker thread: the restart-needed job when the framework
// reports its item "qev_setup", the setup-state job when woken.
//
// Owned by the setup action handler. Start and Stop come from the plug-in
// controller's thread; StartInstall and Wake from the message hub's
// callers; the item listener from the framework's delivery thread; 12501
// from a host dispatcher thread. A re-entrant critical section serialises
// Start, Stop and the restart-needed job; StartInstall takes it only to
// take references on the services it uses; the 12501 handler and the
// setup-state job use only what lives until destruction. Releasing a
// framework registration waits for its callbacks in flight.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/sync/OrnCriticalSection.h"
#include "messaging/CQMessageSink.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasThread.h"
#include "setup/CQInstallExecutorFactory.h"

#include <memory>
#include <string_view>

class CQInstallExecutor : public CQMessageSink, private IOrnBaseItemsListener {
public:
    // Every dependency but the logger is required (0xE0010002); the lock's
    // or an event's code when it cannot be made.
    CQInstallExecutor(IQSetupCallbacks* callbacks, CQDocStore* docStore, CQComponentLoader* loader,
                      OrnLogger* logger, IQHostMessageEndpoint* endpoint, CQDelayedPublisher* publisher,
                      CQInstallExecutorFactory* factory);
    ~CQInstallExecutor() override;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // The first failing step's code; what was made stays for Stop. A
    // second Start while started is refused (0xE0010002) and changes
    // nothing.
    [[nodiscard]] virtual OrnCode Start();
    // Always 0.
    [[nodiscard]] virtual OrnCode Stop();
    // Starts an install, or hands one whose tasks are listed to the
    // framework. 0xE0010058 while stopped.
    [[nodiscard]] virtual OrnCode StartInstall(std::u16string_view text);
    // Wakes the setup-state job.
    [[nodiscard]] virtual OrnCode Wake();

    // Request 12501.
    [[nodiscard]] OrnCode OnGetUninstallListRequest(const CQMsgPayloadEmpty& request, const GUID& requester,
                                                    CQMsgPayloadStringList& reply) override;

    // The jobs, also run by tests on their own thread.
    [[nodiscard]] OrnCode RefreshRestartNeeded();
    [[nodiscard]] OrnCode CheckSetupState();

private:
    class Worker;

    FwCode OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items, std::uint32_t* word) override;
    std::int32_t RunWorker();
    [[nodiscard]] OrnCode LoadModule();
    void ReleaseParts();

    std::unique_ptr<Worker> m_worker;
    OrnCode m_status = rc::Ok;
    CQInstallExecutorFactory* m_factory;
    CQDocStore* m_docStore;
    IQSetupCallbacks* m_callbacks;
    CQDelayedPublisher* m_publisher;
    OrnCriticalSection m_lock;
    OrnBasEvent m_wakeEvent;
    OrnBasEvent m_setupItemEvent;
    std::unique_ptr<CQLocalStatePatchBuilder> m_patchBuilder;
    CQComponentLoader* m_loader;
    IOrnBaseModule* m_frameworkModule = nullptr;
    std::unique_ptr<IOrnBaseInstallEventSink> m_progressSink;
    std::unique_ptr<IOrnBaseInstallTaskListener> m_progressMonitor;
    CQDataTreeReader* m_treeReader = nullptr;
    std::unique_ptr<CQInstallWatchdog> m_watchdog;
    IOrnBaseNotificationService* m_notificationService = nullptr;
    IOrnBaseInstallRunner* m_installRunner = nullptr;
    IOrnBaseInstallTaskSource* m_taskSource = nullptr;
    IFwRefCounted* m_sinkToken = nullptr;
    IFwRefCounted* m_monitorToken = nullptr;
    IFwRefCounted* m_listenerToken = nullptr;
    bool m_started = false;
};
