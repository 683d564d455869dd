// The object behind IOrnBaseNotificationService. Its state (the listed
// items and the registrations) is shared by every module object of the
// process that runs on the same machine root, and kept for the process's
// life. The module's account service
// calls AccountChanged after each change of its state.
#pragma once

#include "platform/framework/base/IOrnBaseNotificationService.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OrnBaseNotificationService final : public FwRefCounted<IOrnBaseNotificationService> {
public:
    // The service of the current machine root, or of the given one.
    [[nodiscard]] static FwCode Create(IOrnBaseNotificationService** service);
    [[nodiscard]] static FwCode Create(IOrnBaseNotificationService** service, const std::string& root);

    [[nodiscard]] FwCode Signal(const char16_t* name, const char16_t* value, std::uint32_t number,
                                const std::uint32_t* argument) override;
    [[nodiscard]] FwCode Subscribe(IOrnBaseItemsListener* listener, IFwRefCounted** token) override;
    [[nodiscard]] FwCode ListItems(bool* valid, IOrnBasePairListSink* sink) override;
    [[nodiscard]] FwCode RegisterSyncSink(IOrnBaseSyncSink* sink, IFwRefCounted** token) override;

    // Queues RequestSync for every registered sync sink.
    void AccountChanged();

    struct Shared {
        std::mutex lock;
        std::map<std::u16string, std::u16string> items;
        std::shared_ptr<OrnBaseSubscriptionList> listeners;
        std::shared_ptr<OrnBaseSubscriptionList> syncSinks;
        std::vector<std::pair<std::u16string, std::u16string>> Snapshot();
    };

private:
    explicit OrnBaseNotificationService(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~OrnBaseNotificationService() override = default;

    std::shared_ptr<Shared> m_shared;
};
