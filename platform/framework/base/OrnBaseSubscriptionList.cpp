/*
 * Keeps lists of listeners and calls them in a way that lets a release wait for calls still
 * running. Adding links an entry and hands back a subscription object whose destructor unlinks it
 * again. Notify posts a task to one thread shared by the lists, and that task walks the entries
 * that have a callback; CallEach walks the entries that have a target, on its own thread. Both
 * walks go through RunEach, which works with Remove through the list lock and the runner marks on
 * each entry.
 */
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <algorithm>
#include <deque>
#include <new>

namespace {

// The module's delivery thread: runs queued deliveries in order. It starts
// with the first delivery and is joined when the process ends.
class DeliveryThread {
public:
    // Tasks already queued still run before the join returns, because Run leaves its loop only
    // when the queue is empty.
    ~DeliveryThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Once the stop flag is set the thread may already have left Run, so a late task is
        // dropped.
        if (m_stop) {
            return;
        }
        m_tasks.push_back(std::move(task));
        // Checked under the lock, so two first posts at the same moment cannot both start a
        // thread.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;
            }
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The task runs and is destroyed without the lock, so that it, or the release of what
            // it captured, can call Post without a deadlock.
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread;
};

DeliveryThread& Deliveries()
{
    static DeliveryThread thread;
    return thread;
}

} // namespace

// The shared pointer keeps the list alive until the destructor has called Remove. The list itself
// holds entries and does not point back here, so the two form no cycle.
class OrnBaseSubscription final : public FwRefCounted<IFwRefCounted> {
public:
    OrnBaseSubscription(std::shared_ptr<OrnBaseSubscriptionList> list, std::uint64_t id)
        : m_list(std::move(list)), m_id(id)
    {
    }

private:
    ~OrnBaseSubscription() override { m_list->Remove(m_id); }

    std::shared_ptr<OrnBaseSubscriptionList> m_list;
    std::uint64_t m_id;
};

std::shared_ptr<OrnBaseSubscriptionList> OrnBaseSubscriptionList::Create()
{
    return std::shared_ptr<OrnBaseSubscriptionList>(new (std::nothrow) OrnBaseSubscriptionList());
}

FwCode OrnBaseSubscriptionList::Add(std::function<void()> callback, IFwRefCounted** subscription)
{
    if (!callback || subscription == nullptr) {
        return fwrc::BadArgument;
    }
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    return AddEntry(std::move(entry), subscription);
}

FwCode OrnBaseSubscriptionList::AddTarget(void* target, IFwRefCounted** subscription)
{
    if (target == nullptr || subscription == nullptr) {
        return fwrc::BadArgument;
    }
    auto entry = std::make_shared<Entry>();
    entry->target = target;
    return AddEntry(std::move(entry), subscription);
}

FwCode OrnBaseSubscriptionList::AddEntry(std::shared_ptr<Entry> entry, IFwRefCounted** subscription)
{
    *subscription = nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    entry->id = m_nextId++;
    // When this fails nothing has been linked yet. The id is used up, which does not matter
    // because ids only have to differ.
    auto* sub = new (std::nothrow) OrnBaseSubscription(shared_from_this(), entry->id);
    if (sub == nullptr) {
        return fwrc::OutOfMemory;
    }
    m_entries.push_back(std::move(entry));
    *subscription = sub;
    return fwrc::Ok;
}

void OrnBaseSubscriptionList::Notify()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_queued) {
            return;
        }
        m_queued = true;
    }
    // The task holds a weak pointer, so a queued delivery does not keep an abandoned list alive;
    // it finds the pointer expired and does nothing.
    std::weak_ptr<OrnBaseSubscriptionList> weak = weak_from_this();
    Deliveries().Post([weak] {
        if (auto list = weak.lock()) {
            list->Deliver();
        }
    });
}

std::size_t OrnBaseSubscriptionList::Count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

void OrnBaseSubscriptionList::Deliver()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared before the callbacks run, so a change made during the walk queues another
        // delivery and is not lost.
        m_queued = false;
    }
    RunEach([](Entry& entry) {
        if (entry.callback) {
            entry.callback();
        }
    });
}

void OrnBaseSubscriptionList::CallEach(const std::function<void(void*)>& call)
{
    RunEach([&call](Entry& entry) {
        if (entry.target != nullptr) {
            call(entry.target);
        }
    });
}

// Walks a copy of the list and makes each call without the lock, so a call may add, release or
// notify on this same list. An entry added during the walk is not in the copy and waits for the
// next walk.
void OrnBaseSubscriptionList::RunEach(const std::function<void(Entry&)>& call)
{
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        snapshot = m_entries;
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& entry : snapshot) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Skip an entry removed since the snapshot was taken.
            if (std::find(m_entries.begin(), m_entries.end(), entry) == m_entries.end()) {
                continue;
            }
            // The check above and this mark happen under one hold of the lock. Remove therefore
            // either unlinks first, and the entry is skipped, or finds the mark and waits.
            entry->runners.push_back(self);
        }
        call(*entry);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Erases a single mark, so an entry that one thread has entered twice stays marked
            // until the outer call returns.
            entry->runners.erase(std::find(entry->runners.begin(), entry->runners.end(), self));
        }
        // Waiters for different entries share this condition, so all of them must wake and check
        // their own entry.
        m_idle.notify_all();
    }
}

void OrnBaseSubscriptionList::Remove(std::uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e->id == id; });
    if (it == m_entries.end()) {
        return;
    }
    // This copy keeps the entry and its runner marks alive for the wait after the list has dropped
    // it.
    std::shared_ptr<Entry> entry = *it;
    m_entries.erase(it);
    // From inside a call of this entry the wait would never end: the entry
    // is already unlinked, so no new call starts.
    const std::thread::id self = std::this_thread::get_id();
    if (std::find(entry->runners.begin(), entry->runners.end(), self) != entry->runners.end()) {
        return;
    }
    m_idle.wait(lock, [&entry] { return entry->runners.empty(); });
}
