// The listeners of one source of change notifications in the framework base
// module (a value store, the campaigns item, the framework object), and the
// one delivery thread that calls them.
//
// Notify may be called on any thread; it only queues a delivery (several
// notifications that arrive before the delivery starts are merged into one).
// Delivered callbacks run on the module's delivery thread, one at a time;
// CallEach calls targets on its caller's thread instead (for events that
// carry arguments). Releasing a subscription removes it and then waits for
// its calls in flight on other threads; released from inside one of its own
// calls it returns at once, and no new call of it starts.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OrnBaseSubscriptionList : public std::enable_shared_from_this<OrnBaseSubscriptionList> {
public:
    static std::shared_ptr<OrnBaseSubscriptionList> Create();

    // *subscription receives a counted object; its last release ends the
    // subscription. 0xE0010002 for an empty callback or no out pointer.
    [[nodiscard]] FwCode Add(std::function<void()> callback, IFwRefCounted** subscription);

    // Queues one call of every callback that is subscribed when it runs.
    void Notify();

    // Subscribes a target that CallEach hands to its caller's function.
    [[nodiscard]] FwCode AddTarget(void* target, IFwRefCounted** subscription);
    // Calls `call` with every subscribed target, now, on this thread. A
    // release on another thread waits for the call in flight.
    void CallEach(const std::function<void(void*)>& call);

    std::size_t Count();

private:
    struct Entry {
        std::uint64_t id = 0;
        std::function<void()> callback;
        void* target = nullptr;
        // Threads inside a call of this entry (a thread may be in it twice).
        std::vector<std::thread::id> runners;
    };

    OrnBaseSubscriptionList() = default;
    void Deliver();
    void Remove(std::uint64_t id);
    [[nodiscard]] FwCode AddEntry(std::shared_ptr<Entry> entry, IFwRefCounted** subscription);
    // Runs `call` for each entry still subscribed, marking it in flight.
    void RunEach(const std::function<void(Entry&)>& call);

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<Entry>> m_entries;
    std::uint64_t m_nextId = 1;
    bool m_queued = false;

    friend class OrnBaseSubscription;
};
