// The object behind IOrnBaseModule. Each creation makes a new module object;
// the stores it hands out share the process's store database, so two module
// objects see the same values. Callable on any thread.
#pragma once

#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseStoreDb.h"

#include <memory>

class OrnBaseModule final : public FwRefCounted<IOrnBaseModule> {
public:
    static FwCode Create(IOrnBaseModule** module);

    FwCode GetValueStore(IOrnBaseValueStore** store) override;
    FwCode RequestStoreManager(const OrnBaseServiceRequest& request) override;
    FwCode GetCampaignsItem(IOrnBaseJsonItem** item) override;

private:
    explicit OrnBaseModule(std::shared_ptr<OrnBaseStoreDb> db) : m_db(std::move(db)) {}
    ~OrnBaseModule() override = default;

    std::shared_ptr<OrnBaseStoreDb> m_db;
};
