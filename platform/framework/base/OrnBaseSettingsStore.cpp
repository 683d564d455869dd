/*
 * Opens named sections of 64-bit numbers in the shared store database. The store checks the mode
 * and has the database find or create the section; the counted object it hands out then passes
 * each call on under its own section name. It keeps no lock or cache itself and shares ownership
 * of the database.
 */
#include "platform/framework/base/OrnBaseSettingsStore.h"

#include "platform/framework/base/IOrnBaseStores.h"

#include <new>
#include <string>

namespace {

class Section final : public FwRefCounted<IOrnBaseSettingsSection> {
public:
    Section(std::shared_ptr<OrnBaseStoreDb> db, std::u16string name) : m_db(std::move(db)), m_name(std::move(name))
    {
    }
    FwCode GetNumber(std::u16string_view name, std::int64_t* value) override
    {
        return m_db->ReadSetting(m_name, name, value);
    }
    FwCode SetNumber(std::u16string_view name, std::int64_t value) override
    {
        return m_db->WriteSetting(m_name, name, value);
    }
    FwCode DeleteValue(std::u16string_view name) override { return m_db->DeleteSetting(m_name, name); }

private:
    ~Section() override = default;
    std::shared_ptr<OrnBaseStoreDb> m_db;
    std::u16string m_name;
};

} // namespace

FwCode OrnBaseSettingsStore::OpenSection(std::u16string_view name, std::uint32_t mode,
                                         IOrnBaseSettingsSection** section)
{
    if (section == nullptr) {
        return fwrc::BadArgument;
    }
    *section = nullptr;
    if (mode != ornbase::kOpenExisting && mode != ornbase::kOpenAlways) {
        return fwrc::BadArgument;
    }
    // For kOpenExisting a section without a row gives NoSuchItem here, and the caller's pointer
    // stays null.
    if (FwCode rc = m_db->OpenSection(name, mode == ornbase::kOpenAlways); OrnFailed(rc)) {
        return rc;
    }
    *section = new (std::nothrow) Section(m_db, std::u16string(name));
    return *section == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}
