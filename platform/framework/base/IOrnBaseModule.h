// The framework base module "ravoredurer": the component that the product
// creates through the component loader under {"Framework", "Common",
// "ravoredurer", id} with any of the interface ids below, and from which it
// asks for the module's stores and objects. Counted; every operation may be
// called on any thread. Failures: 0xE0010002 for a missing out pointer,
// 0xE0010054 for a version or service number the module does not offer,
// else the failure of the part asked for.
#pragma once

#include "platform/framework/base/IOrnBaseAccountService.h"
#include "platform/framework/base/IOrnBaseChannels.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/base/IOrnBaseJsonItem.h"
#include "platform/framework/base/IOrnBaseNotificationService.h"
#include "platform/framework/base/IOrnBaseSettings.h"
#include "platform/framework/base/IOrnBaseStores.h"
#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>

// A typed request for a service: *receiver gets a counted reference to the
// service's interface of the given version.
struct OrnBaseServiceRequest {
    void** receiver;
    std::uint32_t version;
};

// Service numbers of QueryService.
inline constexpr std::uint32_t kOrnBaseServiceSettings = 1;  // IOrnBaseSettingsStore
inline constexpr std::uint32_t kOrnBaseServiceFramework = 3; // IOrnBaseFrameworkObject
inline constexpr std::uint32_t kOrnBaseServiceAccount = 8;   // IOrnBaseAccountService

class IOrnBaseModule : public IFwRefCounted {
public:
    // *object receives a counted reference to the service's interface; the
    // module hands out one framework object; the settings store and the
    // account service are new objects over state shared by the process.
    [[nodiscard]] virtual FwCode QueryService(std::uint32_t service, void** object) = 0;
    // The module's own value store.
    [[nodiscard]] virtual FwCode GetValueStore(IOrnBaseValueStore** store) = 0;
    // Version 1: IOrnBaseStoreManager.
    [[nodiscard]] virtual FwCode RequestStoreManager(const OrnBaseServiceRequest& request) = 0;
    // The campaigns document; each call makes a new item with its own
    // watcher.
    [[nodiscard]] virtual FwCode GetCampaignsItem(IOrnBaseJsonItem** item) = 0;
    // Version 2: IOrnBaseInstallRunner.
    [[nodiscard]] virtual FwCode RequestInstallRunner(const OrnBaseServiceRequest& request) = 0;
    // Version 1: IOrnBaseNotificationService.
    [[nodiscard]] virtual FwCode RequestNotificationService(const OrnBaseServiceRequest& request) = 0;
    // Version 3: IOrnBaseInstallTaskSource.
    [[nodiscard]] virtual FwCode RequestTaskSource(const OrnBaseServiceRequest& request) = 0;
    // Objects by version: 1 IOrnBaseSetupResultReceiver, 7
    // IOrnBaseInstallHandover.
    [[nodiscard]] virtual FwCode CreateObject(std::uint32_t version, void** object) = 0;
};

// The module's interface ids: the one the cloud link and the campaign parts
// ask for, and the family told apart by its last byte.
inline constexpr OrnGuid kIidOrnBaseModule = OrnGuidFromText("9C9FF401-44C4-0148-9F82-769DF39D140D");
inline constexpr OrnGuid kIidOrnBaseModule08 = OrnGuidFromText("D8B71123-2033-754F-B458-E93300000008");
inline constexpr OrnGuid kIidOrnBaseModule0A = OrnGuidFromText("D8B71123-2033-754F-B458-E9330000000A");
inline constexpr OrnGuid kIidOrnBaseModule0E = OrnGuidFromText("D8B71123-2033-754F-B458-E9330000000E");
inline constexpr OrnGuid kIidOrnBaseModule11 = OrnGuidFromText("D8B71123-2033-754F-B458-E93300000011");

// Built-in creation function: *object receives an IOrnBaseModule*.
[[nodiscard]] FwCode OrnCreateBaseModule(void** object);
