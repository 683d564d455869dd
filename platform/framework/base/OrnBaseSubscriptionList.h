// The listeners of one source of change notifications in the framework base
// module (a value store, the campaigns item, the framework object), and the
// one delivery thread that calls them.
//
// Notify may be called on any thread; it only queues a delivery (several
// notifications that arrive before the delivery starts are merged into one).
// Callbacks run on the module's delivery thread, one at a time. Releasing
// a subscription removes it and then waits for its callback when that
// callback is running on another thread; released from inside its own
// callback (or any callback on the delivery thread) it returns at once and
// the callback is never called again.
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
    FwCode Add(std::function<void()> callback, IFwRefCounted** subscription);

    // Queues one call of every callback that is subscribed when it runs.
    void Notify();

    std::size_t Count();

private:
    struct Entry {
        std::uint64_t id = 0;
        std::function<void()> callback;
        bool running = false;
        std::thread::id runner;
    };

    OrnBaseSubscriptionList() = default;
    void Deliver();
    void Remove(std::uint64_t id);

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<Entry>> m_entries;
    std::uint64_t m_nextId = 1;
    bool m_queued = false;

    friend class OrnBaseSubscription;
};
