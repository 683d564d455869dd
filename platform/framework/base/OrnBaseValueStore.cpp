/*
 * Serves reads and writes of one store by passing each call, together with the store's name, to
 * the shared database; no values are cached here. Text and Dword values are looked up by the same
 * names, and the type tag read back decides which getter succeeds. Listing names works on a list
 * fetched from the database, and subscribing goes to the listener list that the database returns
 * for this store.
 */
#include "platform/framework/base/OrnBaseValueStore.h"

#include "platform/framework/base/OrnBaseCodes.h"

#include <new>
#include <vector>

namespace {

// Holds the database and the store name itself, so it stays usable after the value store that made
// it is released.
class NameEnumerator final : public FwRefCounted<IOrnBaseNameEnumerator> {
public:
    NameEnumerator(std::shared_ptr<OrnBaseStoreDb> db, std::u16string store)
        : m_db(std::move(db)), m_store(std::move(store))
    {
    }

    // Reads into a local list first, so a failed read leaves the earlier list and position as they
    // were. Names added later show up only after another Reset.
    FwCode Reset() override
    {
        std::vector<std::u16string> names;
        if (FwCode rc = m_db->ListNames(m_store, &names); OrnFailed(rc)) {
            return rc;
        }
        m_names = std::move(names);
        m_next = 0;
        m_ready = true;
        return fwrc::Ok;
    }

    FwCode Next(IOrnString* name) override
    {
        if (name == nullptr) {
            return fwrc::BadArgument;
        }
        // The first Next loads the list. A separate flag records this, because a store without
        // names has an empty list even after loading.
        if (!m_ready) {
            if (FwCode rc = Reset(); OrnFailed(rc)) {
                return rc;
            }
        }
        if (m_next >= m_names.size()) {
            return fwrc::EndOfEnumeration;
        }
        const std::u16string& text = m_names[m_next];
        if (FwCode rc = name->Assign(text.data(), text.size()); OrnFailed(rc)) {
            return rc;
        }
        // Advances only after the name was handed over, so a failed Assign can be retried without
        // skipping a name.
        ++m_next;
        return fwrc::Ok;
    }

private:
    ~NameEnumerator() override = default;

    std::shared_ptr<OrnBaseStoreDb> m_db;
    std::u16string m_store;
    std::vector<std::u16string> m_names;
    std::size_t m_next = 0;
    bool m_ready = false;
};

} // namespace

// Does not ask the database whether the store exists; OrnBaseStoreManager::OpenStore does that
// before it calls here.
FwCode OrnBaseValueStore::Create(std::shared_ptr<OrnBaseStoreDb> db, std::u16string_view name,
                                 IOrnBaseValueStore** store)
{
    if (store == nullptr || !db) {
        return fwrc::BadArgument;
    }
    *store = new (std::nothrow) OrnBaseValueStore(std::move(db), std::u16string(name));
    return *store == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

FwCode OrnBaseValueStore::GetValue(std::u16string_view name, IOrnString* value)
{
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    OrnBaseStoreDb::Value stored;
    if (FwCode rc = m_db->Read(m_name, name, &stored); OrnFailed(rc)) {
        return rc;
    }
    // Nothing is converted: a value stored as the Dword 7 gives BadData here, not the text "7".
    if (stored.type != OrnBaseStoreDb::Type::Text) {
        return fwrc::BadData;
    }
    return value->Assign(stored.text.data(), stored.text.size());
}

FwCode OrnBaseValueStore::SetValue(std::u16string_view name, std::u16string_view value)
{
    OrnBaseStoreDb::Value stored;
    stored.type = OrnBaseStoreDb::Type::Text;
    stored.text.assign(value);
    return m_db->Write(m_name, name, stored);
}

FwCode OrnBaseValueStore::DeleteValue(std::u16string_view name)
{
    return m_db->Delete(m_name, name);
}

FwCode OrnBaseValueStore::CreateNameEnumerator(IOrnBaseNameEnumerator** enumerator)
{
    if (enumerator == nullptr) {
        return fwrc::BadArgument;
    }
    *enumerator = new (std::nothrow) NameEnumerator(m_db, m_name);
    return *enumerator == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

// The callback captures the bare sink pointer and takes no reference, so the sink must stay alive
// until the subscription has been released. The subscription refers to the listener list and not
// to this object, which may go away earlier.
FwCode OrnBaseValueStore::Subscribe(IOrnBaseChangeSink* sink, IFwRefCounted** subscription)
{
    if (sink == nullptr || subscription == nullptr) {
        return fwrc::BadArgument;
    }
    auto listeners = m_db->Listeners(m_name);
    if (!listeners) {
        return fwrc::OutOfMemory;
    }
    return listeners->Add([sink] { sink->OnChanged(); }, subscription);
}

// *value is written only on success, so a default that the caller put there survives a missing
// name or a text value.
FwCode OrnBaseValueStore::GetDword(std::u16string_view name, std::uint32_t* value)
{
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    OrnBaseStoreDb::Value stored;
    if (FwCode rc = m_db->Read(m_name, name, &stored); OrnFailed(rc)) {
        return rc;
    }
    if (stored.type != OrnBaseStoreDb::Type::Dword) {
        return fwrc::BadData;
    }
    *value = stored.number;
    return fwrc::Ok;
}

FwCode OrnBaseValueStore::SetDword(std::u16string_view name, std::uint32_t value)
{
    OrnBaseStoreDb::Value stored;
    stored.type = OrnBaseStoreDb::Type::Dword;
    stored.number = value;
    return m_db->Write(m_name, name, stored);
}
