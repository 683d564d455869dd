// The cloud link as the plug-in controller sees it: creates the cloud core,
// the user-state publisher and the upload trigger, starts and stops them,
// and offers the link's interfaces to the rest of the module: IQCloudApi
// (installer-mode and UI request services), IQSessionUserListener (the
// session user tracker; the administrator guard), IQAppActionsTrigger (the
// message hub), IQDeviceRecordListener (the change distributor) and
// IQPatchSink, through which every part of the link changes the document.
//
// Counted. Start and Stop on the controller's thread; the listeners on
// their callers' threads (tracker, hub, change notifier); IQCloudApi on
// subsystem 9's threads. Holds no lock: the parts serialise themselves.
// Stop cancels the cloud call in flight before it stops any part, so it
// never waits for a cloud reply.
// Failures: status 0xE0010002 for a missing record field or factory, else
// the first failing construction step; operations answer 0 or the failure.
#pragma once

#include "base/components/IQSessionUserListener.h"
#include "base/core/OrnInterface.h"
#include "cloud/core/CQCloudComponentDeps.h"
#include "cloud/core/CQCloudComponentFactory.h"
#include "cloud/core/IQCloudApi.h"
#include "cloud/session/IQPatchSink.h"
#include "storage/IQDeviceRecordListener.h"

#include <memory>

class CQCloudComponent final : public OrnRefCounted<IOrnRefCounted>,
                               public IQCloudApi,
                               public IQSessionUserListener,
                               public IQAppActionsTrigger,
                               public IQDeviceRecordListener,
                               public IQPatchSink {
public:
    CQCloudComponent(const CQCloudComponentDeps& deps, OrnLogger* logger, CQCloudComponentFactory* factory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] OrnCode Start();
    [[nodiscard]] OrnCode Stop();
    IQCloudApi* GetServiceInterface() { return this; }
    IQSessionUserListener* GetSessionUserListener() { return this; }
    IQDeviceRecordListener* GetDeviceRecordListener() { return this; }
    IQAppActionsTrigger* GetAppActionsTrigger() { return this; }
    IQPatchSink* GetPatchSink() { return this; }

    // IQCloudApi
    [[nodiscard]] OrnCode RequestRefresh() override;
    [[nodiscard]] OrnCode Login(const char16_t* name, const char16_t* password) override;
    [[nodiscard]] OrnCode Logout() override;
    [[nodiscard]] OrnCode LoginOrRegister(const char16_t* name, const char16_t* password,
                                          const char16_t* third, std::uint32_t mode) override;
    [[nodiscard]] OrnCode UnlinkDevice() override;
    [[nodiscard]] OrnCode ResetAccount() override;
    [[nodiscard]] OrnCode InviteDevice(std::uint32_t platform, std::uint32_t deviceType, std::uint32_t kind,
                                       const char16_t* invitee, const char16_t* language) override;
    [[nodiscard]] OrnCode LoginWithToken(const char16_t* token) override;
    [[nodiscard]] OrnCode ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId,
                                         const char16_t* name) override;
    [[nodiscard]] OrnCode RemoveDevice(const char16_t* deviceId) override;
    [[nodiscard]] OrnCode DeleteDevice(const char16_t* deviceId) override;
    [[nodiscard]] OrnCode CancelInvitation(const char16_t* invitationId) override;
    [[nodiscard]] OrnCode ResendInvitation(const char16_t* invitationId, const char16_t* invitee) override;
    [[nodiscard]] OrnCode UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData) override;
    [[nodiscard]] OrnCode SetMainWindowState(std::int32_t state, const std::uint32_t& flags) override;
    [[nodiscard]] OrnCode CreateAppAction(const char16_t* deviceId, const char16_t* appId,
                                          const char16_t* actions) override;
    [[nodiscard]] OrnCode CancelAppActions(const char16_t* deviceId, const char16_t* appId,
                                           const char16_t* actions) override;
    [[nodiscard]] OrnCode RemoveAppActions(const char16_t* deviceId, const char16_t* appId,
                                           const char16_t* actions) override;
    [[nodiscard]] OrnCode StartAppActions(const char16_t* first, const char16_t* second,
                                          IOrnStream* reply) override;
    [[nodiscard]] OrnCode ReportAppActionResults(const char16_t* first, const char16_t* second,
                                                 IOrnStream* reply) override;

    // IQSessionUserListener: the administrator guard.
    [[nodiscard]] OrnCode OnSessionUserChanged(const char16_t* userName, bool remoteSession) override;
    // IQAppActionsTrigger
    [[nodiscard]] OrnCode TriggerAppActions(OrnStringRefBase<char16_t> name) override;
    // IQDeviceRecordListener
    [[nodiscard]] OrnCode OnDeviceRecordChanged() override;
    // IQPatchSink
    [[nodiscard]] OrnCode PostPatch(CQDataNode& tree) override;
    [[nodiscard]] OrnCode PostPatchFrom(CQDataNode& tree, const char16_t* sourceName,
                                        IOrnStream* reply) override;

    CQCloudCore* GetCoreForTesting() { return m_core.get(); }

private:
    ~CQCloudComponent() override;
    [[nodiscard]] OrnCode Construct(const CQCloudComponentDeps& deps);
    [[nodiscard]] OrnCode StopParts();
    [[nodiscard]] OrnCode Forward(const char16_t* operation, OrnCode result);

    OrnCode m_status = rc::Ok;
    IQDataStorage* m_dataStorage;
    IQMessageHub* m_hub;
    IQSessionUserInfo* m_userQuery;
    CQComponentLoader* m_loader;
    IQHostContext* m_hostContext;
    OrnLogger* m_logger;
    CQCloudComponentFactory* m_factory;
    bool m_started = false;
    std::unique_ptr<CQStorageOperations> m_operations;
    std::unique_ptr<CQConfigStorage> m_config;
    std::unique_ptr<CQCloudCore> m_core;
    std::unique_ptr<IQUserStatePublisher> m_publisher;
    std::unique_ptr<IQUploadTrigger> m_uploadTrigger;
};
