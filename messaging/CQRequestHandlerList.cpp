/*
 * Keeps a list of request handlers and hands out snapshots that pin it during a dispatch. A
 * snapshot holds m_lock shared together with a copy of the handler pointers, while a normal
 * removal takes m_lock exclusive and so waits for the snapshots to end. A thread that holds a
 * snapshot itself cannot wait that way, so its removal only blanks the entry, and the entry is
 * erased once no snapshot is left. m_entriesLock guards the entries themselves and is taken after
 * m_lock where both are needed.
 */
#include "messaging/CQRequestHandlerList.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <algorithm>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{D46B19E7-35A8-4C0F-92E1-7F5C08B3A6D2}";

namespace {

// Lists whose lock this thread holds shared through a live snapshot: a chain
// through the snapshots themselves, headed by a plain pointer. A per-thread
// object with a destructor would register a thread-exit hook that keeps the
// module mapped after it is unloaded.
thread_local CQHandlerListSnapshot* t_sharedHeld = nullptr;

} // namespace

// Answers for the calling thread only. The whole chain is walked because a nested dispatch may
// have put snapshots of other lists in front.
bool CQHandlerListSnapshot::HeldSharedHere(const std::shared_mutex* lock)
{
    for (const CQHandlerListSnapshot* s = t_sharedHeld; s != nullptr; s = s->m_nextHeld) {
        if (s->m_held == lock) {
            return true;
        }
    }
    return false;
}

// Must run on the thread that called HoldShared, since another thread's chain does not contain
// this snapshot. Walking by the address of each link treats the head like any other place: in A,
// B, C, taking out B makes A's link point to C. Snapshots may therefore end in any order.
void CQHandlerListSnapshot::Unchain()
{
    for (CQHandlerListSnapshot** link = &t_sharedHeld; *link != nullptr; link = &(*link)->m_nextHeld) {
        if (*link == this) {
            *link = m_nextHeld;
            break;
        }
    }
    m_nextHeld = nullptr;
}

// Shares the list and the owner, so both are still there when the destructor asks for the removal.
CQHandlerRegistration::CQHandlerRegistration(IQRequestHandler* handler, IQHandlerRemoval* removal,
                                             IOrnRefCounted* owner)
    : m_owner(OrnPtr<IOrnRefCounted>::Share(owner)), m_removal(OrnPtr<IQHandlerRemoval>::Share(removal)),
      m_handler(handler)
{
}

CQHandlerRegistration::~CQHandlerRegistration()
{
    // Active means that an entry exists in the list. A registration that AddHandler could not
    // store is released inactive and must not ask for a removal that would find nothing.
    if (m_active && m_removal) {
        m_removal->RemoveRegistration(this);
    }
    // The list goes before the owner, because a list created weak has only a plain pointer to its
    // owner.
    m_removal = nullptr;
    m_owner = nullptr;
}

CQHandlerListSnapshot::CQHandlerListSnapshot(IQRequestHandlerList* list, std::atomic<std::uint32_t>* counter)
    : m_counter(counter), m_list(OrnPtr<IQRequestHandlerList>::Share(list))
{
    m_counter->fetch_add(1);
}

CQHandlerListSnapshot::~CQHandlerListSnapshot()
{
    // The lock and the counter are members of the list, which m_list keeps alive until this body
    // has finished.
    if (m_held != nullptr) {
        Unchain();
        m_held->unlock_shared();
    }
    // Counted down before SnapshotEnded, which erases only at a count of zero. In the other order
    // the last snapshot would still count itself and the blanked entries would stay.
    m_counter->fetch_sub(1);
    // The cast requires the list given to the constructor to be a CQRequestHandlerList, as it is
    // when Snapshot passes itself.
    static_cast<CQRequestHandlerList*>(m_list.Get())->SnapshotEnded();
}

OrnCode CQHandlerListSnapshot::SetHandlers(const std::vector<IQRequestHandler*>& handlers)
{
    try {
        m_handlers = handlers;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    m_filled = true;
    return rc::Ok;
}

OrnCode CQHandlerListSnapshot::HoldShared(std::shared_mutex& lock)
{
    // A lock held from an earlier call is given back first, so a snapshot holds at most one lock
    // and stands in the chain once.
    if (m_held != nullptr) {
        Unchain();
        m_held->unlock_shared();
        m_held = nullptr;
    }
    // Readers may nest on one thread (a handler that dispatches again); the
    // lock lets readers in while a writer waits, so nesting cannot deadlock.
    lock.lock_shared();
    m_held = &lock;
    m_nextHeld = t_sharedHeld;
    // Pushed at the head of this thread's chain, where RemoveRegistration looks to learn whether
    // it runs inside a dispatch.
    t_sharedHeld = this;
    return rc::Ok;
}

OrnCode CQRequestHandlerList::Create(CQRequestHandlerList** out, IOrnRefCounted* owner, bool weak,
                                     OrnLogger* logger)
{
    auto* list = new (std::nothrow) CQRequestHandlerList();
    if (list == nullptr) {
        return rc::OutOfMemory;
    }
    list->m_logger = logger;
    const OrnCode code = list->SetOwner(owner, weak);
    if (OrnFailed(code)) {
        list->Release();
        return code;
    }
    *out = list;
    return rc::Ok;
}

OrnCode CQRequestHandlerList::SetOwner(IOrnRefCounted* owner, bool weak)
{
    ORN_LOG_VERBOSE(m_logger, weak);
    if (owner == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    // The owner can be set only once; a second call gives BadData even for the same owner.
    if (m_owner != nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    // The plain pointer is kept in both modes, and AddHandler passes it to each registration to
    // share. With weak set the list itself takes no reference, so the owner must still be alive
    // whenever a handler is added.
    m_owner = owner;
    if (!weak) {
        m_ownerRef = OrnPtr<IOrnRefCounted>::Share(owner);
    }
    return rc::Ok;
}

OrnCode CQRequestHandlerList::CreateRegistration(CQHandlerRegistration** out, IQRequestHandler* handler,
                                                 IQHandlerRemoval* removal, IOrnRefCounted* owner)
{
    auto* r = new (std::nothrow) CQHandlerRegistration(handler, removal, owner);
    if (r == nullptr) {
        return rc::OutOfMemory;
    }
    *out = r;
    return rc::Ok;
}

OrnCode CQRequestHandlerList::CreateSnapshot(CQHandlerListSnapshot** out, IQRequestHandlerList* list,
                                             std::atomic<std::uint32_t>* counter)
{
    auto* s = new (std::nothrow) CQHandlerListSnapshot(list, counter);
    if (s == nullptr) {
        return rc::OutOfMemory;
    }
    *out = s;
    return rc::Ok;
}

OrnCode CQRequestHandlerList::AddHandler(CQHandlerRegistration** out, IQRequestHandler* handler)
{
    ORN_LOG_VERBOSE(m_logger);
    if (handler == nullptr || out == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    CQHandlerRegistration* r = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger,
                             CreateRegistration(&r, handler, static_cast<IQHandlerRemoval*>(this), m_owner));
    bool added = false;
    {
        // Shared is enough, as m_entriesLock protects the vector. Taking the lock exclusive would
        // hang a handler that adds another one during a dispatch, because its own thread already
        // holds the lock shared.
        std::shared_lock<std::shared_mutex> shared(m_lock);
        std::lock_guard<std::mutex> g(m_entriesLock);
        try {
            // There is no check for duplicates: a handler added twice has two entries and two
            // registrations, and appears twice in a snapshot.
            m_entries.push_back({r, handler});
            added = true;
        } catch (const std::bad_alloc&) {
        }
        if (added) {
            r->Activate();
        }
    }
    if (!added) {
        r->Release();
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    *out = r;
    ORN_LOG_VERBOSE(m_logger);
    return rc::Ok;
}

OrnCode CQRequestHandlerList::Snapshot(CQHandlerListSnapshot** out)
{
    ORN_LOG_TRACE(m_logger);
    CQHandlerListSnapshot* s = nullptr;
    OrnCode code = CreateSnapshot(&s, this, &m_snapshots);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // Taken before the entries are read. From here until the snapshot ends, a thread without a
    // snapshot of this list cannot complete a removal.
    code = s->HoldShared(m_lock);
    std::vector<IQRequestHandler*> handlers;
    if (OrnSucceeded(code)) {
        std::lock_guard<std::mutex> g(m_entriesLock);
        try {
            for (const Entry& e : m_entries) {
                // Entries blanked by a removal inside a dispatch are left out here, but snapshots
                // taken before that removal still carry the handler in their copy.
                if (e.registration != nullptr) {
                    handlers.push_back(e.handler);
                }
            }
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
        }
    }
    if (OrnSucceeded(code)) {
        code = s->SetHandlers(handlers);
    }
    if (OrnFailed(code)) {
        // The snapshot's destructor undoes what was done so far, the shared lock as well as the
        // count.
        s->Release();
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    *out = s;
    ORN_LOG_TRACE(m_logger, static_cast<std::uint64_t>(s->GetHandlers().size()));
    return rc::Ok;
}

OrnCode CQRequestHandlerList::RemoveRegistration(CQHandlerRegistration* registration)
{
    ORN_LOG_VERBOSE(m_logger);
    if (CQHandlerListSnapshot::HeldSharedHere(&m_lock)) {
        // Inside a dispatch of this list on this thread: taking the lock
        // exclusive would wait for ourselves. The entry keeps only the
        // handler, is no longer handed out, and goes with the last snapshot.
        std::lock_guard<std::mutex> g(m_entriesLock);
        for (Entry& e : m_entries) {
            if (e.registration == registration) {
                e.registration = nullptr;
                m_deferred = true;
                ORN_LOG_VERBOSE(m_logger, true);
                return rc::Ok;
            }
        }
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    // Granted only when no snapshot holds the lock any more, and later ones will not find the
    // entry. Once this removal returns, no live snapshot contains this registration's entry.
    std::unique_lock<std::shared_mutex> exclusive(m_lock);
    std::lock_guard<std::mutex> g(m_entriesLock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.registration == registration; });
    // Reached when the registration was never in the list or has been removed already.
    if (it == m_entries.end()) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    m_entries.erase(it);
    ORN_LOG_VERBOSE(m_logger, false);
    return rc::Ok;
}

void CQRequestHandlerList::SnapshotEnded()
{
    std::lock_guard<std::mutex> g(m_entriesLock);
    // With snapshots on threads A and B and a removal inside A's dispatch, A's end leaves the
    // count at 1 and the blanked entry stays. B's end brings it to 0 and the entry is erased.
    if (m_deferred && m_snapshots.load() == 0) {
        std::erase_if(m_entries, [](const Entry& e) { return e.registration == nullptr; });
        m_deferred = false;
    }
}

std::size_t CQRequestHandlerList::SizeForTesting()
{
    std::lock_guard<std::mutex> g(m_entriesLock);
    // Blanked entries are counted too until the last snapshot ends.
    return m_entries.size();
}
