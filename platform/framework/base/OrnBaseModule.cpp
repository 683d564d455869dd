#include "platform/framework/base/OrnBaseModule.h"

#include "platform/framework/base/OrnBaseCampaignsItem.h"
#include "platform/framework/base/OrnBaseStoreManager.h"
#include "platform/framework/base/OrnBaseValueStore.h"

#include <new>

FwCode OrnCreateBaseModule(void** object)
{
    if (object == nullptr) {
        return fwrc::BadArgument;
    }
    *object = nullptr;
    IOrnBaseModule* module = nullptr;
    const FwCode rc = OrnBaseModule::Create(&module);
    if (rc >= 0) {
        *object = module;
    }
    return rc;
}

FwCode OrnBaseModule::Create(IOrnBaseModule** module)
{
    if (module == nullptr) {
        return fwrc::BadArgument;
    }
    *module = nullptr;
    std::shared_ptr<OrnBaseStoreDb> db;
    if (FwCode rc = OrnBaseStoreDb::Get(&db); rc < 0) {
        return rc;
    }
    *module = new (std::nothrow) OrnBaseModule(std::move(db));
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
