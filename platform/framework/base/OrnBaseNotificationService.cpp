/*
 * Keeps named text items for each machine root and tells subscribers when they change. Signal
 * edits the items and then notifies; each subscriber's callback takes a fresh snapshot and passes
 * it on as an enumerator, while ListItems pushes such a snapshot into a sink. The service objects
 * hold only a pointer to a Shared block common to their root, so a change made through one reaches
 * subscribers of the others. Sync sinks form a second list, notified by AccountChanged alone.
 */
#include "platform/framework/base/OrnBaseNotificationService.h"

#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"

#include <new>

namespace {

// Counted in UTF-16 units: 4096 pass and 4097 are refused, and a character stored as a surrogate
// pair uses two.
constexpr std::size_t kMaxUnits = 4096;

// Owns copies of both texts, so an item handed out keeps its name and value when the list changes
// later.
class Item final : public FwRefCounted<IOrnBaseItem> {
public:
    Item(std::u16string name, std::u16string value) : m_name(std::move(name)), m_value(std::move(value)) {}
    FwCode GetName(IOrnString* name) override
    {
        return name == nullptr ? fwrc::BadArgument : name->Assign(m_name.data(), m_name.size());
    }
    FwCode GetValue(IOrnString* value) override
    {
        return value == nullptr ? fwrc::BadArgument : value->Assign(m_value.data(), m_value.size());
    }

private:
    ~Item() override = default;
    std::u16string m_name;
    std::u16string m_value;
};

// Stands on the first item from the start, so Current comes before the first MoveNext. With two
// items m_at runs 0, 1, 2: the step to 2 still returns Ok, and from there both methods return
// EndOfEnumeration until Reset.
class ItemEnumerator final : public IOrnBaseItemEnumerator {
public:
    explicit ItemEnumerator(std::vector<std::pair<std::u16string, std::u16string>> items)
        : m_items(std::move(items))
    {
    }
    FwCode Current(IOrnBaseItem** item) override
    {
        if (item == nullptr) {
            return fwrc::BadArgument;
        }
        *item = nullptr;
        if (m_at >= m_items.size()) {
            return fwrc::EndOfEnumeration;
        }
        *item = new (std::nothrow) Item(m_items[m_at].first, m_items[m_at].second);
        return *item == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
    }
    FwCode MoveNext() override
    {
        if (m_at >= m_items.size()) {
            return fwrc::EndOfEnumeration;
        }
        ++m_at;
        return fwrc::Ok;
    }
    FwCode Reset() override
    {
        m_at = 0;
        return fwrc::Ok;
    }

private:
    std::vector<std::pair<std::u16string, std::u16string>> m_items;
    std::size_t m_at = 0;
};

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

// Kept for the process's life: the items and registrations outlive the
// service objects that show them.
std::map<std::string, std::shared_ptr<OrnBaseNotificationService::Shared>>& Registry()
{
    static std::map<std::string, std::shared_ptr<OrnBaseNotificationService::Shared>> registry;
    return registry;
}

// A text argument: present, within the limit.
FwCode TextArgument(const char16_t* text, std::u16string* out)
{
    if (text == nullptr) {
        return fwrc::BadArgument;
    }
    const std::u16string_view view(text);
    if (view.size() > kMaxUnits) {
        return fwrc::LimitExceeded;
    }
    out->assign(view);
    return fwrc::Ok;
}

} // namespace

// Copying under the lock lets callers run listeners and sinks without holding it.
std::vector<std::pair<std::u16string, std::u16string>> OrnBaseNotificationService::Shared::Snapshot()
{
    std::lock_guard<std::mutex> guard(lock);
    return {items.begin(), items.end()};
}

FwCode OrnBaseNotificationService::Create(IOrnBaseNotificationService** service)
{
    return Create(service, machine::MachineRoot());
}

FwCode OrnBaseNotificationService::Create(IOrnBaseNotificationService** service, const std::string& root)
{
    if (service == nullptr) {
        return fwrc::BadArgument;
    }
    *service = nullptr;
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto& slot = Registry()[root];
        shared = slot;
        if (!shared) {
            shared = std::make_shared<Shared>();
            shared->listeners = OrnBaseSubscriptionList::Create();
            shared->syncSinks = OrnBaseSubscriptionList::Create();
            if (!shared->listeners || !shared->syncSinks) {
                return fwrc::OutOfMemory;
            }
            // Stored only once both lists exist, so a failed creation leaves the slot empty and
            // the next call builds anew.
            slot = shared;
        }
    }
    *service = new (std::nothrow) OrnBaseNotificationService(std::move(shared));
    return *service == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

// Takes three forms. A null name changes nothing and only notifies, and needs a null value, number
// 1 and an argument pointing to 2. With a name, number 1 sets the item and number 0 removes it,
// ignoring value; argument is not looked at in either case.
FwCode OrnBaseNotificationService::Signal(const char16_t* name, const char16_t* value, std::uint32_t number,
                                          const std::uint32_t* argument)
{
    if (name == nullptr) {
        if (value != nullptr || number != 1 || argument == nullptr || *argument != 2) {
            return fwrc::BadArgument;
        }
        m_shared->listeners->Notify();
        return fwrc::Ok;
    }
    std::u16string itemName;
    if (FwCode rc = TextArgument(name, &itemName); OrnFailed(rc)) {
        return rc;
    }
    if (itemName.empty()) {
        return fwrc::BadArgument;
    }
    if (number == 1) {
        std::u16string itemValue;
        if (FwCode rc = TextArgument(value, &itemValue); OrnFailed(rc)) {
            return rc;
        }
        // The guard ends with this branch, before Notify: the callbacks take a snapshot, which
        // locks the same mutex, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_shared->lock);
        // itemValue is copied here and so still whole for the comparison: setting a name to "1"
        // twice notifies once, and setting it to "2" afterwards notifies again.
        auto [it, added] = m_shared->items.try_emplace(itemName, itemValue);
        if (!added) {
            if (it->second == itemValue) {
                return fwrc::Ok; // nothing changed, nobody to tell
            }
            it->second = std::move(itemValue);
        }
    } else if (number == 0) {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_shared->items.erase(itemName) == 0) {
            return fwrc::NoSuchItem;
        }
    } else {
        return fwrc::BadArgument;
    }
    m_shared->listeners->Notify();
    return fwrc::Ok;
}

FwCode OrnBaseNotificationService::Subscribe(IOrnBaseItemsListener* listener, IFwRefCounted** token)
{
    if (listener == nullptr || token == nullptr) {
        return fwrc::BadArgument;
    }
    // The callback is stored in a list that Shared itself owns, so a strong pointer would form a
    // cycle and keep both alive. The listener is held as a plain pointer and must outlive its
    // registration.
    std::weak_ptr<Shared> weak = m_shared;
    return m_shared->listeners->Add(
        [weak, listener] {
            auto shared = weak.lock();
            if (!shared) {
                return;
            }
            // Lives on the stack for this one call, so a listener must not keep it; each gets its
            // own copy and position.
            ItemEnumerator items(shared->Snapshot());
            std::uint32_t word = 0;
            listener->OnFrameworkItemsChanged(&items, &word);
        },
        token);
}

// valid turns true only after the sink has accepted the whole snapshot. An empty list succeeds
// too, with Reserve(0) and no Add.
FwCode OrnBaseNotificationService::ListItems(bool* valid, IOrnBasePairListSink* sink)
{
    if (valid == nullptr || sink == nullptr) {
        return fwrc::BadArgument;
    }
    *valid = false;
    const auto items = m_shared->Snapshot();
    if (FwCode rc = sink->Reserve(static_cast<std::uint32_t>(items.size())); OrnFailed(rc)) {
        return rc;
    }
    for (const auto& [name, value] : items) {
        auto* item = new (std::nothrow) Item(name, value);
        if (item == nullptr) {
            return fwrc::OutOfMemory;
        }
        const FwCode rc = sink->Add(item);
        item->Release();
        if (OrnFailed(rc)) {
            return rc;
        }
    }
    *valid = true;
    return fwrc::Ok;
}

FwCode OrnBaseNotificationService::RegisterSyncSink(IOrnBaseSyncSink* sink, IFwRefCounted** token)
{
    if (sink == nullptr || token == nullptr) {
        return fwrc::BadArgument;
    }
    *token = nullptr;
    std::uint8_t found = 0;
    // Both answers must agree: a null pointer or a zero found flag each refuse the sink.
    if (sink->QueryInterface(kIdOrnBaseSyncSink, 1, &found) == nullptr || found == 0) {
        return fwrc::NotSupported;
    }
    return m_shared->syncSinks->Add([sink] { sink->RequestSync(); }, token);
}

void OrnBaseNotificationService::AccountChanged()
{
    m_shared->syncSinks->Notify();
}
