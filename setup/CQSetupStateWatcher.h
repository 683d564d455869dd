// Keeps the local device's restartNeeded flag in step with the framework's
// notification service: set while the service lists an item named
// "qev_setup", removed otherwise. Reads the listing at Start and again on
// every change notification, and passes the UI's request for the setup
// notifications on to the service (IQSetupStateService).
//
// This watcher is the only writer of restartNeeded. A change notification
// names the changed items only, so the flag is taken from a fresh listing
// of the service each time (the notification's own items decide only when
// the listing fails); a notification about some other item never clears a
// restart that is still pending.
//
// Start and Stop: the controller's thread. OnFrameworkItemsChanged: the
// framework's delivery thread; it touches only the logger, the factory, the
// service and the storage (whose lock serialises the patch).
// RequestNotification: host-dispatcher threads.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/IQSetupStateService.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"
#include "storage/IQDataStorage.h"

class CQComponentLoader;

class CQSetupStateWatcher final : public OrnRefCounted<IOrnRefCounted>,
                                  public IQSetupStateService,
                                  private IOrnBaseItemsListener {
public:
    // loader, storage and factory are required (0xE0010002); the framework
    // module's or the notification service's failure becomes the status.
    CQSetupStateWatcher(CQComponentLoader* loader, IQDataStorage* storage, OrnLogger* logger,
                        CQLocalStatePatchBuilderFactory* factory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    IQSetupStateService* GetServiceInterface() { return this; }
    // Lists, publishes restartNeeded, then subscribes. A failing listing
    // publishes false; a failing publication is returned without
    // subscribing.
    [[nodiscard]] OrnCode Start();
    // Ends the subscription; always 0.
    [[nodiscard]] OrnCode Stop();
    [[nodiscard]] OrnCode RequestNotification() override;

    // The framework listener; public for the module's tests.
    FwCode OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items, std::uint32_t* word) override;

private:
    ~CQSetupStateWatcher() override;

    // Whether the service lists "qev_setup": 0 with the answer, or the
    // listing's failure.
    [[nodiscard]] OrnCode ListedRestartNeeded(bool& needed);
    [[nodiscard]] OrnCode PublishRestartNeeded(bool needed);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    CQLocalStatePatchBuilderFactory* m_factory;
    IQDataStorage* m_storage;
    IOrnBaseModule* m_frameworkModule = nullptr;
    IOrnBaseNotificationService* m_notificationService = nullptr;
    IFwRefCounted* m_subscription = nullptr;
};
