// One value store of the framework base module: the module's own store
// (name "") or a named store, over the process's shared store database.
// Made by the module and by its store manager; counted; callable on any
// thread. See IOrnBaseStores.h for the results.
#pragma once

#include "platform/framework/base/IOrnBaseStores.h"
#include "platform/framework/base/OrnBaseStoreDb.h"

#include <memory>
#include <string>

class OrnBaseValueStore final : public FwRefCounted<IOrnBaseValueStore> {
public:
    // *store receives a new reference; the store must exist in the database.
    [[nodiscard]] static FwCode Create(std::shared_ptr<OrnBaseStoreDb> db, std::u16string_view name,
                                       IOrnBaseValueStore** store);

    [[nodiscard]] FwCode GetValue(std::u16string_view name, IOrnString* value) override;
    [[nodiscard]] FwCode SetValue(std::u16string_view name, std::u16string_view value) override;
    [[nodiscard]] FwCode DeleteValue(std::u16string_view name) override;
    [[nodiscard]] FwCode CreateNameEnumerator(IOrnBaseNameEnumerator** enumerator) override;
    [[nodiscard]] FwCode Subscribe(IOrnBaseChangeSink* sink, IFwRefCounted** subscription) override;
    [[nodiscard]] FwCode GetDword(std::u16string_view name, std::uint32_t* value) override;
    [[nodiscard]] FwCode SetDword(std::u16string_view name, std::uint32_t value) override;

private:
    OrnBaseValueStore(std::shared_ptr<OrnBaseStoreDb> db, std::u16string name)
        : m_db(std::move(db)), m_name(std::move(name))
    {
    }
    ~OrnBaseValueStore() override = default;

    std::shared_ptr<OrnBaseStoreDb> m_db;
    std::u16string m_name;
};
