// The generic list of subscribers of the host messaging layer and the
// message hub. A subscriber is added with a 64-bit tag and gets a handle;
// releasing the handle's last reference removes it. Callers walk the
// subscribers through a snapshot that holds the registry's lock and a copy
// of the (subscriber, tag) pairs for as long as it lives.
#pragma once

#include "base/containers/OrnVectors.h"
#include "base/core/OrnInterface.h"
#include "base/sync/OrnCriticalSection.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>

// The handle of one subscription.
class IQSubscription : public IOrnRefCounted {
public:
    virtual std::uint64_t GetSubscriber() const = 0;
    virtual std::uint64_t GetTag() const = 0;
};

// A snapshot of the subscribers (the registry's filter object).
class IQSubscriptionSnapshot : public IOrnRefCounted {
public:
    // The pairs (subscriber, tag) in the order they were added; not copied.
    virtual const IdPairVector& GetPairs() const = 0;
    [[nodiscard]] virtual OrnCode SetPairs(const IdPairVector& pairs) = 0;
    // Enters `section`, then leaves the one held before.
    [[nodiscard]] virtual OrnCode HoldLock(OrnCriticalSection& section) = 0;
};

class IQSubscriptionRegistry : public IOrnRefCounted {
public:
    // Subscriber 0: 0xE0010002; while a snapshot is alive: 0xE0010058.
    [[nodiscard]] virtual OrnCode Add(IQSubscription** handle, std::uint64_t subscriber,
                                      std::uint64_t tag) = 0;
    // A second snapshot while one is alive: 0xE0010058.
    [[nodiscard]] virtual OrnCode Build(IQSubscriptionSnapshot** snapshot) = 0;
    // Once only (0xE0010045 after); every later subscription counts the
    // owner; weak: the registry itself does not.
    [[nodiscard]] virtual OrnCode SetOwner(IOrnRefCounted* owner, bool weak) = 0;
};

// Called by a subscription that is being destroyed.
class IQSubscriptionRemover : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Remove(IQSubscription* handle) = 0;
};

// Called by a snapshot that the registry accepted, when it is destroyed.
class IQSubscriptionReset : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Reset() = 0;
};

class CQSubscriptionRegistry final
    : public OrnRefCounted<IQSubscriptionRegistry, IQSubscriptionRemover, IQSubscriptionReset> {
public:
    // kept: held for the registry's whole life (may be null).
    CQSubscriptionRegistry(IOrnRefCounted* kept, OrnLogger* logger);

    [[nodiscard]] OrnCode Add(IQSubscription** handle, std::uint64_t subscriber, std::uint64_t tag) override;
    [[nodiscard]] OrnCode Build(IQSubscriptionSnapshot** snapshot) override;
    [[nodiscard]] OrnCode SetOwner(IOrnRefCounted* owner, bool weak) override;
    [[nodiscard]] OrnCode Remove(IQSubscription* handle) override;
    [[nodiscard]] OrnCode Reset() override;

private:
    ~CQSubscriptionRegistry() override;

    IOrnRefCounted* m_kept = nullptr;
    OrnLogger* m_logger = nullptr;
    IOrnRefCounted* m_owner = nullptr;
    IOrnRefCounted* m_ownerReference = nullptr; // set only for a strong owner
    PtrVector m_items;                          // IQSubscription*, not counted
    OrnCriticalSection m_lock;
    bool m_built = false;
};

// Creates a registry; 0xE0010001 when memory runs out.
[[nodiscard]] OrnCode CreateSubscriptionRegistry(IOrnRefCounted* kept, OrnLogger* logger,
                                                 IQSubscriptionRegistry** out);
