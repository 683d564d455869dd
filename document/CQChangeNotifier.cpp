/*
 * Turns path patterns into relays in the store's slot tree and moves reported nodes through two
 * pending sets per listener to the delivery thread. Notify fills the sets at m_fillIndex; the
 * Resume that brings the suspend count to zero swaps the sides and wakes the thread, which hands
 * out the sets at m_drainIndex without holding m_lock. A flush that arrives during a delivery is
 * only counted, and the thread swaps and runs another pass for it. A node reported outside a
 * Suspend/Resume bracket waits in the fill side until a later flush.
 */
#include "document/CQChangeNotifier.h"

#include "base/log/OrnLog.h"
#include "base/sync/OrnCriticalSection.h"
#include "document/DocLimits.h"

#include <algorithm>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{BA6AFC2F-F8BA-4163-B450-596E46CC36D6}";

CQChangeNotifier::CQChangeNotifier(CQDocStore* store, OrnLogger* logger) : m_store(store), m_logger(logger)
{
    // The constructor returns no code, so the failure is kept here; Subscribe and StartThread
    // return it instead of going on without a store.
    if (m_store == nullptr) {
        m_status = rc::BadArgument;
    }
}

namespace {

// Visits the whole slot tree and clears the pointers to relays in the given list; the slots
// themselves stay. A slot holds a single relay, so the first match ends the search, but its
// children are still visited.
void ForgetRelays(CQWatchSlot& slot, const std::vector<std::unique_ptr<CQChangeListenerQueue>>& relays)
{
    for (const auto& relay : relays) {
        if (slot.relay == relay.get()) {
            slot.relay = nullptr;
            break;
        }
    }
    for (auto& child : slot.children) {
        ForgetRelays(*child.second, relays);
    }
}

} // namespace

// The thread is stopped first, so that no pass is still using the records when the members are
// freed.
CQChangeNotifier::~CQChangeNotifier()
{
    (void)Stop();
    // The path tree belongs to the store, which outlives the notifier; tree
    // operations after this point must find no relay of ours.
    if (m_store != nullptr && !m_relays.empty()) {
        OrnCriticalSectionLock storeLock;
        const OrnCode entered = storeLock.Acquire(m_store->criticalSection);
        if (OrnFailed(entered)) {
            // Relays left in the path tree would be called after they are
            // freed; clearing them unguarded is the lesser harm.
            ORN_LOG_ERROR(m_logger, OrnLogResult{entered});
        }
        ForgetRelays(m_store->rootWatchSlot, m_relays);
    }
}

OrnCode CQChangeNotifier::SubscribeRemovals(const CQDataNode& pattern, IQChangeListener* listener)
{
    return Subscribe(pattern, listener, Kind::Removal);
}

OrnCode CQChangeNotifier::SubscribeUpdates(const CQDataNode& pattern, IQChangeListener* listener)
{
    return Subscribe(pattern, listener, Kind::Set);
}

OrnCode CQChangeNotifier::Subscribe(const CQDataNode& pattern, IQChangeListener* listener, Kind kind)
{
    ORN_LOG_VERBOSE(m_logger, kind == Kind::Removal);
    OrnCode result = m_status;
    if (OrnSucceeded(result) && listener == nullptr) {
        result = rc::BadArgument;
    }
    // Declared at function scope so that the section acquired below stays held during the whole
    // walk. SubscribeAt takes m_lock inside it, which keeps the order store, then notifier.
    OrnCriticalSectionLock storeLock;
    if (OrnSucceeded(result)) {
        result = storeLock.Acquire(m_store->criticalSection);
    }
    if (OrnSucceeded(result)) {
        result = Walk(pattern, &m_store->rootWatchSlot, m_store->root.Get(), listener, kind, 0);
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

namespace {

// Adds the position to the node's observers unless it is there already, so
// that every matching live node reports its removal.
OrnCode Observe(CQDocNode* node, CQWatchSlot* position)
{
    if (std::find(node->observers.begin(), node->observers.end(), position) != node->observers.end()) {
        return rc::Ok;
    }
    return node->observers.PushBack(position);
}

} // namespace

// Descends the pattern, the slot tree and the live tree together. Missing slots are created on the
// way, while node becomes null once nothing live matches; the descent then continues on slots
// alone, so the relay is in place even before a matching node exists.
OrnCode CQChangeNotifier::Walk(const CQDataNode& pattern, CQWatchSlot* slot, CQDocNode* node,
                               IQChangeListener* listener, Kind kind, std::size_t depth)
{
    if (pattern.children.empty()) {
        return SubscribeAt(slot, listener, kind);
    }
    // Checked after the test for a leaf, so a pattern may end exactly at kMaxTreeDepth; only one
    // that goes deeper is refused.
    if (depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    // A pattern node with the children "id" and "name" follows only "name", while one whose sole
    // child is "id" does subscribe to "id".
    const bool ignoreId = pattern.children.size() > 1;
    for (const auto& entry : pattern.children) {
        const std::u16string& key = entry.first;
        if (ignoreId && key == u"id") {
            continue;
        }
        CQWatchSlot* position = nullptr;
        try {
            auto found = slot->children.find(key);
            if (found == slot->children.end()) {
                found = slot->children.emplace(key, std::make_unique<CQWatchSlot>()).first;
            }
            position = found->second.get();
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        OrnCode result = rc::Ok;
        if (node == nullptr) {
            result = Walk(entry.second, position, nullptr, listener, kind, depth + 1);
        } else if (key == u"*") {
            // All live children share the one "*" slot. With three children, a pattern ending at
            // "*" reaches SubscribeAt three times and lists the same record three times in the
            // relay; Notify still queues a node once per listener, because the pending set is
            // keyed by node.
            for (auto& child : node->children) {
                result = Observe(child.second.Get(), position);
                if (OrnFailed(result)) {
                    return result;
                }
                result = Walk(entry.second, position, child.second.Get(), listener, kind, depth + 1);
                if (OrnFailed(result)) {
                    return result;
                }
            }
            // The loop above did nothing in this case, so one walk without a live node creates the
            // slots and the relay.
            if (node->children.empty()) {
                result = Walk(entry.second, position, nullptr, listener, kind, depth + 1);
            }
        } else {
            auto child = node->children.find(key);
            if (child != node->children.end()) {
                result = Observe(child->second.Get(), position);
                if (OrnFailed(result)) {
                    return result;
                }
                result = Walk(entry.second, position, child->second.Get(), listener, kind, depth + 1);
            } else {
                result = Walk(entry.second, position, nullptr, listener, kind, depth + 1);
            }
        }
        if (OrnFailed(result)) {
            return result;
        }
    }
    return rc::Ok;
}

OrnCode CQChangeNotifier::SubscribeAt(CQWatchSlot* slot, IQChangeListener* listener, Kind kind)
{
    try {
        if (slot->relay == nullptr) {
            // The vector owns the relay and the slot only points to it. Growing the vector moves
            // the unique_ptrs, not the relays, so pointers already stored in slots stay valid.
            m_relays.push_back(std::make_unique<CQChangeListenerQueue>());
            slot->relay = m_relays.back().get();
        }
        CQChangeListenerRecord* record = nullptr;
        {
            // The delivery thread iterates m_records under this lock. A listener has one record
            // for all its patterns and both kinds, so a pass calls it at most once, with set and
            // removed nodes in the same batch.
            std::lock_guard<std::mutex> lock(m_lock);
            auto found = m_records.find(listener);
            if (found == m_records.end()) {
                auto fresh = std::make_unique<CQChangeListenerRecord>();
                fresh->listener = listener;
                found = m_records.emplace(listener, std::move(fresh)).first;
            }
            record = found->second.get();
        }
        return kind == Kind::Removal ? slot->relay->AddKindA(this, record)
                                     : slot->relay->AddKindB(this, record);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQChangeNotifier::Notify(const CQDocNodeRef& node, const CQListenerRecordList& records)
{
    OrnCode result = rc::Ok;
    std::lock_guard<std::mutex> lock(m_lock);
    for (CQChangeListenerRecord* record : records) {
        try {
            // A node reported twice before delivery, such as set and then removed, occupies one
            // entry. Running out of memory for one record does not keep the node from the
            // remaining ones.
            record->pending[m_fillIndex].insert_or_assign(node.Get(), node);
        } catch (const std::bad_alloc&) {
            result = rc::OutOfMemory;
        }
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQChangeNotifier::Suspend()
{
    ORN_LOG_VERBOSE(m_logger);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_suspendCount;
    return rc::Ok;
}

OrnCode CQChangeNotifier::Resume()
{
    ORN_LOG_VERBOSE(m_logger);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_suspendCount == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::WrongState});
        return rc::WrongState;
    }
    // After two Suspends the first Resume lowers the count from 2 to 1 and flushes nothing; the
    // second reaches 0 and flushes.
    if (--m_suspendCount == 0) {
        FlushLocked();
    }
    return rc::Ok;
}

OrnCode CQChangeNotifier::SetBatchHook(IQChangeBatchHook* hook)
{
    ORN_LOG_VERBOSE(m_logger, hook != nullptr);
    std::lock_guard<std::mutex> lock(m_lock);
    // A pass reads the hook once at its start, so a pass under way still calls the previous hook,
    // which must live until that pass ends.
    m_batchHook = hook;
    return rc::Ok;
}

void CQChangeNotifier::FlushLocked()
{
    if (!m_delivering && m_wake) {
        // The batch flushed before has not been picked up yet: join this one
        // to it, so that neither is held back until some later flush. Merging
        // moves the map nodes and allocates nothing.
        for (auto& entry : m_records) {
            CQPendingNodes& fill = entry.second->pending[m_fillIndex];
            entry.second->pending[m_drainIndex].merge(fill);
            // merge leaves behind the nodes that the drain side already holds; without the clear
            // they would be delivered again with the next batch.
            fill.clear();
        }
        return;
    }
    if (!m_delivering) {
        std::swap(m_fillIndex, m_drainIndex);
        // The count can be left above zero when a delivery ended inside a bracket. This swap hands
        // over those nodes as well.
        m_deferredFlushes = 0;
        m_wake = true;
        m_wakeSignal.notify_all();
    } else {
        // The thread is using the drain side without the lock, so a swap now would let Notify
        // write into a set being delivered.
        ++m_deferredFlushes;
    }
}

OrnCode CQChangeNotifier::Start()
{
    ORN_LOG_INFO(m_logger);
    const OrnCode result = StartThread();
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQChangeNotifier::StartThread()
{
    if (OrnFailed(m_status)) {
        return m_status;
    }
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread.joinable()) {
        return rc::AlreadyOpened;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Left set by an earlier Stop, it would end the new thread at once. m_wake is kept, so a
        // batch flushed before Start is still delivered.
        m_stopRequested = false;
    }
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQChangeNotifier::Stop()
{
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (!m_thread.joinable()) {
        return rc::Ok;
    }
    ORN_LOG_INFO(m_logger);
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A listener cannot wait for the thread it runs on.
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::WrongState});
        return rc::WrongState;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Changed under m_lock so that the thread cannot miss the signal between testing its
        // condition and going to sleep.
        m_stopRequested = true;
        m_wakeSignal.notify_all();
    }
    m_thread.join();
    return rc::Ok;
}

void CQChangeNotifier::ThreadProc()
{
    ORN_LOG_TRACE(m_logger);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wakeSignal.wait(lock, [this] { return m_wake || m_stopRequested; });
        if (m_wake) {
            // Taking the wake flag and marking the delivery happen in one
            // section: a flush in between would swap the sides back and send
            // the batch just handed over after a newer one, or not at all.
            m_wake = false;
            m_delivering = true;
            DeliverPasses(lock);
        }
        // Tested after the delivery, so a batch already handed over still goes out before the
        // thread ends.
        if (m_stopRequested) {
            return;
        }
    }
}

void CQChangeNotifier::DeliverPasses(std::unique_lock<std::mutex>& lock)
{
    std::vector<CQChangeListenerRecord*> records;
    for (;;) {
        // Flushes already covered by this pass. If two arrive during the first pass, the count
        // goes from 0 to 2 and 2 - 0 asks for another pass; if none arrives during that one, 2 - 2
        // = 0 ends the loop.
        const std::uint64_t flushesBefore = m_deferredFlushes;
        const std::uint8_t drain = m_drainIndex;
        IQChangeBatchHook* hook = m_batchHook;
        bool snapshotted = true;
        try {
            records.clear();
            for (auto& entry : m_records) {
                // The pointers outlive the unlocked part because records are not erased while the
                // notifier lives. A listener added meanwhile is picked up by a later pass.
                records.push_back(entry.second.get());
            }
        } catch (const std::bad_alloc&) {
            // Without a snapshot this pass cannot run; the nodes stay queued
            // in the drain sets and go out with the next pass.
            snapshotted = false;
        }
        lock.unlock();

        if (snapshotted) {
            if (hook != nullptr) {
                hook->OnBatchBegin();
            }
            for (CQChangeListenerRecord* record : records) {
                // Notify writes only to the other side, and the sides are not swapped while
                // m_delivering is set, so this set can be read and cleared without the lock.
                CQPendingNodes& nodes = record->pending[drain];
                if (nodes.empty()) {
                    continue;
                }
                record->listener->OnChanges(nodes);
                nodes.clear();
            }
            if (hook != nullptr) {
                hook->OnBatchEnd();
            }
        }

        lock.lock();
        m_deferredFlushes -= flushesBefore;
        // Inside an open bracket the fill side may hold half a batch, so the counted flushes are
        // left to the Resume that closes it.
        if (m_deferredFlushes == 0 || m_suspendCount > 0) {
            break;
        }
        std::swap(m_fillIndex, m_drainIndex);
    }
    // Cleared in the same locked section as the last test, so the next flush swaps and wakes the
    // thread rather than being counted with no pass to follow.
    m_delivering = false;
}
