/*
 * Keeps an ordered list of subscriptions whose handles remove themselves when destroyed, and hands
 * out snapshots of it. Add lists a handle without counting it, while each handle counts the
 * registry, so the registry outlives its handles. Build copies the pairs into a filter that keeps
 * the registry's lock; until that filter is destroyed, other threads wait and the holding thread
 * is refused by m_built.
 */
#include "messaging/CQSubscriptionRegistry.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{6B1E3F0A-52C4-4D8E-9A17-3C0F2D8B5E61}";

namespace {

class CQSubscription final : public OrnRefCounted<IQSubscription> {
public:
    CQSubscription(std::uint64_t subscriber, std::uint64_t tag, IQSubscriptionRemover* registry,
                   IOrnRefCounted* owner)
        : m_owner(owner), m_registry(registry), m_subscriber(subscriber), m_tag(tag)
    {
        // Each subscription takes its own reference to the owner, which keeps even a weakly set
        // owner alive while subscriptions exist.
        if (m_owner != nullptr) {
            m_owner->AddRef();
        }
        m_registry->AddRef();
    }

    std::uint64_t GetSubscriber() const override { return m_subscriber; }
    std::uint64_t GetTag() const override { return m_tag; }

private:
    ~CQSubscription() override
    {
        // Removal comes first: the list holds a bare pointer, and the fields stay readable until
        // Remove has the lock and unlists it. The registry reference goes afterwards, since it may
        // be the last one.
        m_registry->Remove(this);
        ReleaseInterfacePtr(m_registry);
        ReleaseInterfacePtr(m_owner);
    }

    IOrnRefCounted* m_owner;
    IQSubscriptionRemover* m_registry;
    std::uint64_t m_subscriber;
    std::uint64_t m_tag;
};

class CQSubscriptionFilter final : public OrnRefCounted<IQSubscriptionSnapshot> {
public:
    explicit CQSubscriptionFilter(IQSubscriptionReset* registry) : m_registry(registry)
    {
        // The lock to be held lives inside the registry, so the snapshot must keep the registry
        // alive.
        m_registry->AddRef();
    }

    const IdPairVector& GetPairs() const override { return m_pairs; }

    OrnCode SetPairs(const IdPairVector& pairs) override
    {
        // GetPairs exposes m_pairs itself, so a caller may pass it back; assigning the vector to
        // itself is skipped.
        if (&pairs != &m_pairs) {
            ORN_RETURN_IF_FAILED(m_pairs.Assign(pairs));
        }
        m_pairsSet = true;
        return rc::Ok;
    }

    OrnCode HoldLock(OrnCriticalSection& section) override
    {
        const OrnCode code = m_lock.Acquire(section);
        // The destructor resets the registry only if the lock was really entered.
        m_holdsLock = OrnSucceeded(code);
        return code;
    }

    // The registry accepted this snapshot: its destruction ends the built state.
    void MarkAccepted() { m_accepted = true; }

private:
    ~CQSubscriptionFilter() override
    {
        // Reset clears the built flag while the lock is still held, so the next thread to enter
        // sees it cleared. A refused snapshot skips this, otherwise it would end the built state
        // of the one still alive.
        if (m_holdsLock && m_accepted) {
            m_registry->Reset();
        }
        // Left explicitly because the member's own destructor would run only after the registry,
        // and the lock in it, may be gone.
        m_lock.Release();
        ReleaseInterfacePtr(m_registry);
    }

    IQSubscriptionReset* m_registry;
    OrnCriticalSectionLock m_lock;
    IdPairVector m_pairs;
    bool m_pairsSet = false;
    bool m_holdsLock = false;
    bool m_accepted = false;
};

} // namespace

CQSubscriptionRegistry::CQSubscriptionRegistry(IOrnRefCounted* kept, OrnLogger* logger)
    : m_kept(kept), m_logger(logger)
{
    if (m_kept != nullptr) {
        m_kept->AddRef();
    }
    // A lock that cannot be set up leaves the registry without one; taking
    // it then fails and every operation reports that.
    (void)m_lock.Initialize();
}

CQSubscriptionRegistry::~CQSubscriptionRegistry()
{
    (void)m_lock.Delete(); // nobody to report to from a destructor
    // Handles and snapshots each count the registry, so none of them is alive here. The weak owner
    // in m_owner has no reference to give back.
    ReleaseInterfacePtr(m_ownerReference);
    ReleaseInterfacePtr(m_kept);
}

OrnCode CQSubscriptionRegistry::Add(IQSubscription** handle, std::uint64_t subscriber, std::uint64_t tag)
{
    ORN_LOG_TRACE(m_logger, OrnLogNumber64{subscriber}, OrnLogNumber64{tag});
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
    if (subscriber == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    // Another thread waits at the lock while a snapshot lives; this check catches the thread that
    // already holds it.
    if (m_built) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::WrongState});
        return rc::WrongState;
    }
    // m_owner is read at this moment, so subscriptions added before SetOwner carry no owner.
    auto* subscription = new (std::nothrow)
        CQSubscription(subscriber, tag, static_cast<IQSubscriptionRemover*>(this), m_owner);
    if (subscription == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    // The cast to the interface comes before the conversion to void*, because Remove compares that
    // same interface address and Build casts the stored pointer back to it.
    void* item = static_cast<IQSubscription*>(subscription);
    const OrnCode appended = m_items.PushBack(item);
    if (OrnFailed(appended)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{appended});
        subscription->Release(); // not listed, so its removal finds nothing
        return appended;
    }
    *handle = subscription;
    ORN_LOG_TRACE(m_logger, OrnLogResult{rc::Ok});
    return rc::Ok;
}

OrnCode CQSubscriptionRegistry::Remove(IQSubscription* handle)
{
    ORN_LOG_TRACE(m_logger, OrnLogNumber64{reinterpret_cast<std::uintptr_t>(handle)});
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
    // The entry is found by address. Finding none is no error, which Add relies on when it
    // releases a handle it failed to list.
    for (std::size_t i = 0; i < m_items.Size(); ++i) {
        if (m_items[i] == static_cast<void*>(handle)) {
            m_items.EraseAt(m_items.begin() + i);
            break;
        }
    }
    ORN_LOG_TRACE(m_logger, OrnLogResult{rc::Ok});
    return rc::Ok;
}

OrnCode CQSubscriptionRegistry::Build(IQSubscriptionSnapshot** snapshot)
{
    ORN_LOG_TRACE(m_logger);
    auto* filter = new (std::nothrow) CQSubscriptionFilter(static_cast<IQSubscriptionReset*>(this));
    if (filter == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    // Waits here for a snapshot held by another thread, then keeps the lock beyond this function.
    OrnCode code = filter->HoldLock(m_lock);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        filter->Release();
        return code;
    }
    if (m_built) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::WrongState});
        filter->Release();
        return rc::WrongState;
    }
    // Flag and acceptance are set together before the copying starts, so on a later failure
    // releasing the filter also clears the flag and leaves the lock.
    m_built = true;
    filter->MarkAccepted();

    IdPairVector pairs;
    code = pairs.Reserve(m_items.Size());
    // Copies in list order and stops at the first failure: subscribers 7 and 9 with tags 1 and 2
    // give (7,1), (9,2). The snapshot keeps values, not handles.
    for (std::size_t i = 0; i < m_items.Size() && OrnSucceeded(code); ++i) {
        const auto* item = static_cast<const IQSubscription*>(m_items[i]);
        code = pairs.PushBack(OrnU64Pair{item->GetSubscriber(), item->GetTag()});
    }
    if (OrnSucceeded(code)) {
        code = filter->SetPairs(pairs);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        filter->Release();
        return code;
    }
    *snapshot = filter;
    ORN_LOG_TRACE(m_logger, OrnLogResult{rc::Ok});
    return rc::Ok;
}

OrnCode CQSubscriptionRegistry::Reset()
{
    ORN_LOG_TRACE(m_logger);
    // Takes no lock itself: the snapshot calling it from its destructor still holds the
    // registry's.
    m_built = false;
    return rc::Ok;
}

OrnCode CQSubscriptionRegistry::SetOwner(IOrnRefCounted* owner, bool weak)
{
    ORN_LOG_TRACE(m_logger, weak);
    if (owner == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    // A second owner is refused, even the same one again, because existing subscriptions may
    // already count the first.
    if (m_owner != nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    m_owner = owner;
    // m_owner serves later subscriptions in both forms; only the strong form adds a reference of
    // the registry's own.
    if (!weak) {
        owner->AddRef();
        m_ownerReference = owner;
    }
    ORN_LOG_TRACE(m_logger, OrnLogResult{rc::Ok});
    return rc::Ok;
}

OrnCode CreateSubscriptionRegistry(IOrnRefCounted* kept, OrnLogger* logger, IQSubscriptionRegistry** out)
{
    auto* registry = new (std::nothrow) CQSubscriptionRegistry(kept, logger);
    // On failure *out is left untouched.
    if (registry == nullptr) {
        return rc::OutOfMemory;
    }
    *out = registry;
    return rc::Ok;
}
