/*
 * Hands out the services of the base module, mostly by creating a new object for each request. The
 * framework object is the exception: the first query creates it, and later queries of the same
 * module share it under m_lock. The value store, the settings store and the store manager all work
 * on the database that Create fetched. Requests that carry a receiver clear it before they test
 * the version, so a refused caller finds null there and no stale pointer.
 */
#include "platform/framework/base/OrnBaseModule.h"

#include "platform/framework/base/OrnBaseAccountService.h"
#include "platform/framework/base/OrnBaseCampaignsItem.h"
#include "platform/framework/base/OrnBaseChannelService.h"
#include "platform/framework/base/OrnBaseFrameworkObject.h"
#include "platform/framework/base/OrnBaseInstallObjects.h"
#include "platform/framework/base/OrnBaseNotificationService.h"
#include "platform/framework/base/OrnBaseSettingsStore.h"
#include "platform/framework/base/OrnBaseStoreManager.h"
#include "platform/framework/base/OrnBaseValueStore.h"

#include <new>

// The void pointer carries an IOrnBaseModule pointer, so the caller must cast it back to exactly
// that type.
FwCode OrnCreateBaseModule(void** object)
{
    if (object == nullptr) {
        return fwrc::BadArgument;
    }
    *object = nullptr;
    IOrnBaseModule* module = nullptr;
    const FwCode rc = OrnBaseModule::Create(&module);
    if (OrnSucceeded(rc)) {
        *object = module;
    }
    return rc;
}

// The database comes first: when it cannot be had, its code is returned, no module is made and the
// output stays null.
FwCode OrnBaseModule::Create(IOrnBaseModule** module, Options options)
{
    if (module == nullptr) {
        return fwrc::BadArgument;
    }
    *module = nullptr;
    std::shared_ptr<OrnBaseStoreDb> db;
    if (FwCode rc = OrnBaseStoreDb::Get(&db); OrnFailed(rc)) {
        return rc;
    }
    *module = new (std::nothrow) OrnBaseModule(std::move(db), std::move(options));
    return *module == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

FwCode OrnBaseModule::GetValueStore(IOrnBaseValueStore** store)
{
    return OrnBaseValueStore::Create(m_db, u"", store);
}

FwCode OrnBaseModule::RequestStoreManager(const OrnBaseServiceRequest& request)
{
    if (request.receiver == nullptr) {
        return fwrc::BadArgument;
    }
    *request.receiver = nullptr;
    if (request.version != 1) {
        return fwrc::NotSupported;
    }
    auto* manager = new (std::nothrow) OrnBaseStoreManager(m_db);
    if (manager == nullptr) {
        return fwrc::OutOfMemory;
    }
    *request.receiver = static_cast<IOrnBaseStoreManager*>(manager);
    return fwrc::Ok;
}

FwCode OrnBaseModule::GetCampaignsItem(IOrnBaseJsonItem** item)
{
    return OrnBaseCampaignsItem::Create(item);
}

// Gives up only the module's own reference; callers that got the framework object from
// QueryService keep theirs. The pointer is null when nobody asked for it.
OrnBaseModule::~OrnBaseModule()
{
    if (m_framework != nullptr) {
        m_framework->Release();
    }
}

FwCode OrnBaseModule::QueryService(std::uint32_t service, void** object)
{
    if (object == nullptr) {
        return fwrc::BadArgument;
    }
    *object = nullptr;
    if (service == kOrnBaseServiceSettings) {
        // The new object is converted to its interface type before it goes into the void pointer,
        // because the addresses of a class and of its base can differ and the caller casts back
        // from the interface.
        auto* settings = new (std::nothrow) OrnBaseSettingsStore(m_db);
        if (settings == nullptr) {
            return fwrc::OutOfMemory;
        }
        *object = static_cast<IOrnBaseSettingsStore*>(settings);
        return fwrc::Ok;
    }
    if (service == kOrnBaseServiceAccount) {
        IOrnBaseAccountService* account = nullptr;
        const FwCode rc = OrnBaseAccountService::Create(&account);
        if (OrnSucceeded(rc)) {
            *object = account;
        }
        return rc;
    }
    if (service == kOrnBaseServiceChannels) {
        auto* channels = new (std::nothrow) OrnBaseChannelService();
        if (channels == nullptr) {
            return fwrc::OutOfMemory;
        }
        *object = static_cast<IOrnBaseChannelService*>(channels);
        return fwrc::Ok;
    }
    if (service != kOrnBaseServiceFramework) {
        return fwrc::NotSupported;
    }
    // Test and creation share one lock, so two simultaneous first queries still make a single
    // object. The display policy and the clock are handed over only at this creation.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_framework == nullptr) {
        if (FwCode rc =
                OrnBaseFrameworkObject::Create(m_options.displayPolicy, m_options.clock, &m_framework);
            OrnFailed(rc)) {
            return rc;
        }
    }
    // The module keeps one reference for the next query and the added one belongs to the caller:
    // two queries add two, and after both are released the module's own still holds the object.
    m_framework->AddRef();
    *object = m_framework;
    return fwrc::Ok;
}

FwCode OrnBaseModule::RequestNotificationService(const OrnBaseServiceRequest& request)
{
    if (request.receiver == nullptr) {
        return fwrc::BadArgument;
    }
    *request.receiver = nullptr;
    if (request.version != 1) {
        return fwrc::NotSupported;
    }
    IOrnBaseNotificationService* service = nullptr;
    const FwCode rc = OrnBaseNotificationService::Create(&service);
    if (OrnSucceeded(rc)) {
        *request.receiver = service;
    }
    return rc;
}

// Versions count per service: the store manager and the notification service take 1, this runner 2
// and the task source 3, each by exact match.
FwCode OrnBaseModule::RequestInstallRunner(const OrnBaseServiceRequest& request)
{
    if (request.receiver == nullptr) {
        return fwrc::BadArgument;
    }
    *request.receiver = nullptr;
    if (request.version != 2) {
        return fwrc::NotSupported;
    }
    IOrnBaseInstallRunner* runner = nullptr;
    // The receiver is written whatever the outcome; runner starts as null, so a failure that sets
    // nothing leaves null there.
    const FwCode rc = ornbase::CreateInstallRunner(&runner);
    *request.receiver = runner;
    return rc;
}

FwCode OrnBaseModule::RequestTaskSource(const OrnBaseServiceRequest& request)
{
    if (request.receiver == nullptr) {
        return fwrc::BadArgument;
    }
    *request.receiver = nullptr;
    if (request.version != 3) {
        return fwrc::NotSupported;
    }
    IOrnBaseInstallTaskSource* source = nullptr;
    const FwCode rc = ornbase::CreateInstallTaskSource(&source);
    *request.receiver = source;
    return rc;
}

// Checks nothing itself: version and output pointer go on unchanged, unlike in the requests above.
FwCode OrnBaseModule::CreateObject(std::uint32_t version, void** object)
{
    return ornbase::CreateInstallObject(version, object);
}
