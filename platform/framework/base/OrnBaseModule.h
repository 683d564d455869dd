// The object behind IOrnBaseModule. Each creation makes a new module object;
// the stores it hands out share the process's store database, so two module
// objects see the same values. Callable on any thread.
#pragma once

#include "platform/framework/base/IOrnBaseFrameworkObject.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseDisplayLimiter.h"
#include "platform/framework/base/OrnBaseStoreDb.h"

#include <memory>
#include <mutex>

class OrnBaseModule final : public FwRefCounted<IOrnBaseModule> {
public:
    struct Options {
        OrnBaseDisplayLimiter::Policy displayPolicy;
        OrnBaseDisplayLimiter::Clock clock; // milliseconds, monotonic; none: the steady clock
    };

    [[nodiscard]] static FwCode Create(IOrnBaseModule** module, Options options = {});

    [[nodiscard]] FwCode QueryService(std::uint32_t service, void** object) override;
    [[nodiscard]] FwCode GetValueStore(IOrnBaseValueStore** store) override;
    [[nodiscard]] FwCode RequestStoreManager(const OrnBaseServiceRequest& request) override;
    [[nodiscard]] FwCode GetCampaignsItem(IOrnBaseJsonItem** item) override;
    [[nodiscard]] FwCode RequestInstallRunner(const OrnBaseServiceRequest& request) override;
    [[nodiscard]] FwCode RequestNotificationService(const OrnBaseServiceRequest& request) override;
    [[nodiscard]] FwCode RequestTaskSource(const OrnBaseServiceRequest& request) override;
    [[nodiscard]] FwCode CreateObject(std::uint32_t version, void** object) override;

private:
    OrnBaseModule(std::shared_ptr<OrnBaseStoreDb> db, Options options)
        : m_db(std::move(db)), m_options(std::move(options))
    {
    }
    ~OrnBaseModule() override;

    std::shared_ptr<OrnBaseStoreDb> m_db;
    Options m_options;
    std::mutex m_lock;
    IOrnBaseFrameworkObject* m_framework = nullptr;
};
