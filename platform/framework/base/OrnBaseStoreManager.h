// The framework base module's store manager: opens named value stores.
// Counted; callable on any thread. OpenStore answers 0xE0010002 for an
// empty or invalid name or an unknown mode, 0xE001F911 when mode 1 finds
// no such store, else the store database's failure.
#pragma once

#include "platform/framework/base/IOrnBaseStores.h"
#include "platform/framework/base/OrnBaseStoreDb.h"

#include <memory>

class OrnBaseStoreManager final : public FwRefCounted<IOrnBaseStoreManager> {
public:
    explicit OrnBaseStoreManager(std::shared_ptr<OrnBaseStoreDb> db) : m_db(std::move(db)) {}

    [[nodiscard]] FwCode OpenStore(std::u16string_view name, std::uint32_t mode,
                                   IOrnBaseValueStore** store) override;

private:
    ~OrnBaseStoreManager() override = default;

    std::shared_ptr<OrnBaseStoreDb> m_db;
};
