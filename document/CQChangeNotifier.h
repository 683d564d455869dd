// Tells subscribed listeners, on a delivery thread of its own, which watched
// nodes of the live document were set or removed.
//
// A subscription turns a path pattern into positions of the path tree that
// hangs below the store's root watch slot; each position where a pattern ends
// gets a relay, and the live nodes at such a position carry it in their
// observer lists. Tree operations call the relays under the store's critical
// section; the relays queue node references here under the notifier's lock
// (lock order: store, then notifier). Suspend/Resume brackets batch the
// notices; the end of the outermost bracket hands the batch to the delivery
// thread, which calls the listeners with no lock held.
//
// Thread ownership: the data storage creates the notifier but never starts
// it. The component that relies on deliveries calls Start, and calls Stop
// before any listener it subscribed is destroyed (subscriptions cannot be
// withdrawn). Stop may be called more than once; destroying a notifier whose
// thread still runs stops the thread first. The store must outlive the
// notifier; destroying the notifier takes its relays out of the store's path
// tree, so later tree operations tell nobody.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQChangeListenerQueue.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "document/IQChangeListener.h"
#include "platform/framework/log/OrnLogger.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CQChangeNotifier {
public:
    // Start and Stop are logged at info level, subscriptions, Suspend,
    // Resume and the batch hook at verbose level, failures at error level
    // (the logger is not owned and must outlive the notifier; none logs
    // nothing).
    explicit CQChangeNotifier(CQDocStore* store, OrnLogger* logger = nullptr);
    virtual ~CQChangeNotifier();
    CQChangeNotifier(const CQChangeNotifier&) = delete;
    CQChangeNotifier& operator=(const CQChangeNotifier&) = delete;

    // The pattern's top node stands for the document root; "*" matches any
    // child; a pattern node with more than one child ignores its child "id".
    // Every pattern node without children is a subscription point.
    [[nodiscard]] virtual OrnCode SubscribeRemovals(const CQDataNode& pattern, IQChangeListener* listener);
    [[nodiscard]] virtual OrnCode SubscribeUpdates(const CQDataNode& pattern, IQChangeListener* listener);
    [[nodiscard]] virtual OrnCode Start();
    [[nodiscard]] virtual OrnCode Stop();
    // Queues the node for each record; called by the relays only, under the
    // store's critical section. A node that could not be queued is reported.
    [[nodiscard]] virtual OrnCode Notify(const CQDocNodeRef& node, const CQListenerRecordList& records);
    [[nodiscard]] virtual OrnCode Suspend();
    // Every Suspend is matched by exactly one Resume; the outermost Resume
    // hands the queued nodes to the delivery thread. A Resume without a
    // Suspend is refused with 0xE0010058.
    [[nodiscard]] virtual OrnCode Resume();
    [[nodiscard]] virtual OrnCode SetBatchHook(IQChangeBatchHook* hook);

    // 0, or 0xE0010002 without a document store.
    [[nodiscard]] OrnCode Status() const { return m_status; }

private:
    enum class Kind { Removal, Set };

    [[nodiscard]] OrnCode Subscribe(const CQDataNode& pattern, IQChangeListener* listener, Kind kind);
    [[nodiscard]] OrnCode Walk(const CQDataNode& pattern, CQWatchSlot* slot, CQDocNode* node,
                               IQChangeListener* listener, Kind kind, std::size_t depth);
    [[nodiscard]] OrnCode SubscribeAt(CQWatchSlot* slot, IQChangeListener* listener, Kind kind);
    [[nodiscard]] OrnCode StartThread();
    void FlushLocked();
    void ThreadProc();
    // Entered and left with the lock held, after the wake flag was taken
    // and the delivery marked in the same section.
    void DeliverPasses(std::unique_lock<std::mutex>& lock);

    OrnCode m_status = rc::Ok;
    CQDocStore* m_store = nullptr;
    OrnLogger* m_logger = nullptr;

    std::mutex m_lock;
    std::condition_variable m_wakeSignal;
    bool m_wake = false;
    bool m_stopRequested = false;
    std::uint8_t m_fillIndex = 0;
    std::uint8_t m_drainIndex = 1;
    std::uint64_t m_suspendCount = 0;
    std::uint64_t m_deferredFlushes = 0;
    bool m_delivering = false;
    IQChangeBatchHook* m_batchHook = nullptr;

    // Changed under the store's critical section.
    std::vector<std::unique_ptr<CQChangeListenerQueue>> m_relays;
    // Changed under the store's section and the notifier's lock; the delivery
    // thread walks a snapshot taken under the notifier's lock.
    std::map<IQChangeListener*, std::unique_ptr<CQChangeListenerRecord>> m_records;

    std::mutex m_threadLock;
    std::thread m_thread;
};
