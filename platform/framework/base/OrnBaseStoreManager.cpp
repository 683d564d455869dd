#include "platform/framework/base/OrnBaseStoreManager.h"

#include "platform/framework/base/OrnBaseValueStore.h"

FwCode OrnBaseStoreManager::OpenStore(std::u16string_view name, std::uint32_t mode, IOrnBaseValueStore** store)
{
    if (store == nullptr) {
        return fwrc::BadArgument;
    }
    *store = nullptr;
    // The module's own store has no name; it is not opened through here.
    if (name.empty() || (mode != ornbase::kOpenExisting && mode != ornbase::kOpenAlways)) {
        return fwrc::BadArgument;
    }
    if (FwCode rc = m_db->OpenStore(name, mode == ornbase::kOpenAlways); OrnFailed(rc)) {
        return rc;
    }
    return OrnBaseValueStore::Create(m_db, name, store);
}
