// The handlers registered for one request address. Dispatches read the list
// through snapshots that hold its reader-writer lock shared while the
// handlers run; removing a registration takes the lock exclusive and so
// waits for the dispatches in flight. A removal made on a thread that is
// itself inside a dispatch of the list is deferred: the entry stops being
// handed to new snapshots at once and leaves the list when the last snapshot
// ends, and never points at a released registration.
#pragma once

#include "messaging/RequestRoutingTypes.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

class CQHandlerRegistration;
class CQHandlerListSnapshot;

class IQHandlerRemoval : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode RemoveRegistration(CQHandlerRegistration* registration) = 0;
};

class IQRequestHandlerList : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode AddHandler(CQHandlerRegistration** out, IQRequestHandler* handler) = 0;
    [[nodiscard]] virtual OrnCode Snapshot(CQHandlerListSnapshot** out) = 0;
    [[nodiscard]] virtual OrnCode SetOwner(IOrnRefCounted* owner, bool weak) = 0;
    [[nodiscard]] virtual OrnCode CreateRegistration(CQHandlerRegistration** out, IQRequestHandler* handler,
                                                     IQHandlerRemoval* removal, IOrnRefCounted* owner) = 0;
    [[nodiscard]] virtual OrnCode CreateSnapshot(CQHandlerListSnapshot** out, IQRequestHandlerList* list,
                                                 std::atomic<std::uint32_t>* counter) = 0;
};

// One added handler. Its destruction removes it from the list when active.
class CQHandlerRegistration final : public OrnRefCounted<IOrnRefCounted> {
public:
    CQHandlerRegistration(IQRequestHandler* handler, IQHandlerRemoval* removal, IOrnRefCounted* owner);
    virtual IQRequestHandler* GetHandler() { return m_handler; }
    virtual void Activate() { m_active = true; }

private:
    ~CQHandlerRegistration() override;
    bool m_active = false;
    OrnPtr<IOrnRefCounted> m_owner;
    OrnPtr<IQHandlerRemoval> m_removal;
    IQRequestHandler* m_handler;
};

class CQRequestHandlerList;

// The handlers of the list at one moment, with the list's lock held shared
// until the snapshot is released.
class CQHandlerListSnapshot final : public OrnRefCounted<IOrnRefCounted> {
public:
    CQHandlerListSnapshot(IQRequestHandlerList* list, std::atomic<std::uint32_t>* counter);
    virtual const std::vector<IQRequestHandler*>& GetHandlers() { return m_handlers; }
    [[nodiscard]] virtual OrnCode SetHandlers(const std::vector<IQRequestHandler*>& handlers);
    [[nodiscard]] virtual OrnCode HoldShared(std::shared_mutex& lock);

    // Whether a live snapshot on the calling thread holds this lock shared.
    static bool HeldSharedHere(const std::shared_mutex* lock);

private:
    void Unchain();
    ~CQHandlerListSnapshot() override;
    std::atomic<std::uint32_t>* m_counter;
    OrnPtr<IQRequestHandlerList> m_list;
    std::shared_mutex* m_held = nullptr;
    CQHandlerListSnapshot* m_nextHeld = nullptr; // the thread's chain of held locks
    std::vector<IQRequestHandler*> m_handlers;
    bool m_filled = false;
};

class CQRequestHandlerList final : public OrnRefCounted<IQRequestHandlerList, IQHandlerRemoval> {
public:
    // Built with its owner (weak unless told otherwise); the owner's count is
    // held by every registration instead.
    [[nodiscard]] static OrnCode Create(CQRequestHandlerList** out, IOrnRefCounted* owner, bool weak,
                                        OrnLogger* logger);

    [[nodiscard]] OrnCode AddHandler(CQHandlerRegistration** out, IQRequestHandler* handler) override;
    [[nodiscard]] OrnCode Snapshot(CQHandlerListSnapshot** out) override;
    [[nodiscard]] OrnCode SetOwner(IOrnRefCounted* owner, bool weak) override;
    [[nodiscard]] OrnCode CreateRegistration(CQHandlerRegistration** out, IQRequestHandler* handler,
                                             IQHandlerRemoval* removal, IOrnRefCounted* owner) override;
    [[nodiscard]] OrnCode CreateSnapshot(CQHandlerListSnapshot** out, IQRequestHandlerList* list,
                                         std::atomic<std::uint32_t>* counter) override;
    [[nodiscard]] OrnCode RemoveRegistration(CQHandlerRegistration* registration) override;

    // Called by a snapshot of this list when it lets go of the lock.
    void SnapshotEnded();
    std::size_t SizeForTesting();

    std::shared_mutex& Lock() { return m_lock; }

private:
    CQHandlerListSnapshot* NewSnapshot();
    ~CQRequestHandlerList() override = default;

    struct Entry {
        CQHandlerRegistration* registration; // null once its removal was deferred
        IQRequestHandler* handler;
    };

    OrnLogger* m_logger = nullptr;
    IOrnRefCounted* m_owner = nullptr;
    OrnPtr<IOrnRefCounted> m_ownerRef;
    std::shared_mutex m_lock;
    std::mutex m_entriesLock;
    std::vector<Entry> m_entries;
    bool m_deferred = false;
    std::atomic<std::uint32_t> m_snapshots{0};
};

// Runs the callback once per handler of a snapshot, in list order.
template <class Fn>
[[nodiscard]] OrnCode ForEachHandler(IQRequestHandlerList* list, Fn&& callback)
{
    CQHandlerListSnapshot* snapshot = nullptr;
    const OrnCode code = list->Snapshot(&snapshot);
    if (OrnFailed(code)) {
        return code;
    }
    for (IQRequestHandler* h : snapshot->GetHandlers()) {
        callback(h);
    }
    snapshot->Release();
    return rc::Ok;
}
