// The framework base module's settings store and its sections, over the
// process's shared store database. Counted; callable on any thread; results
// as in IOrnBaseSettings.h, 0xE0010002 for an unknown open mode.
#pragma once

#include "platform/framework/base/IOrnBaseSettings.h"
#include "platform/framework/base/OrnBaseStoreDb.h"

#include <memory>

class OrnBaseSettingsStore final : public FwRefCounted<IOrnBaseSettingsStore> {
public:
    explicit OrnBaseSettingsStore(std::shared_ptr<OrnBaseStoreDb> db) : m_db(std::move(db)) {}

    [[nodiscard]] FwCode OpenSection(std::u16string_view name, std::uint32_t mode,
                                     IOrnBaseSettingsSection** section) override;

private:
    ~OrnBaseSettingsStore() override = default;

    std::shared_ptr<OrnBaseStoreDb> m_db;
};
