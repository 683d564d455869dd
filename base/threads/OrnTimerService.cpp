#include "base/threads/OrnTimerService.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/NtThread.h"
#include "platform/nt/NtWait.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Bits above 1: the service; bit 0: published and in use; bit 1: a release
// in progress.
constexpr std::uintptr_t kInUse = 1;
constexpr std::uintptr_t kReleasing = 2;
constexpr std::uintptr_t kMarks = 3;

struct ServiceHolder {
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uintptr_t> word{0};
};

ServiceHolder g_holder;

// The threads that finish services torn down on their own worker thread. The
// process (or the module) waits for them before it goes, so that none of them
// runs on into the teardown of what it still uses. A teardown is counted from
// before the service leaves the holder, so that a waiter that no longer sees
// the service also sees its teardown.
class TeardownThreads {
public:
    TeardownThreads() = default;
    TeardownThreads(const TeardownThreads&) = delete;
    TeardownThreads& operator=(const TeardownThreads&) = delete;
    ~TeardownThreads() { WaitAll(); }

    // A teardown on the worker thread may follow.
    void Expect()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_expected;
    }
    // It did not, or it needs no thread.
    void Unexpect()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        --m_expected;
        m_changed.notify_all();
    }
    // The expected teardown's thread; takes over the handle.
    void Add(HANDLE thread)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (std::size_t i = 0; i < m_threads.size();) {
            if (WaitForSingleObject(m_threads[i], 0) == WAIT_OBJECT_0) {
                (void)NtClose(m_threads[i]); // the thread has ended; only its handle goes
                m_threads[i] = m_threads.back();
                m_threads.pop_back();
            } else {
                ++i;
            }
        }
        try {
            m_threads.push_back(thread);
        } catch (const std::bad_alloc&) {
            (void)NtClose(thread); // it finishes all the same, only unwaited
        }
        --m_expected;
        m_changed.notify_all();
    }

    void WaitAll()
    {
        for (;;) {
            HANDLE thread = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_changed.wait(hold, [this] { return m_expected == 0; });
                if (m_threads.empty()) {
                    return;
                }
                thread = m_threads.back();
                m_threads.pop_back();
            }
            WaitForSingleObject(thread, INFINITE);
            (void)NtClose(thread); // the thread has ended; only its handle goes
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_expected = 0;
    std::vector<HANDLE> m_threads;
};

TeardownThreads g_teardowns;

OrnTimerService* ServiceOf(std::uintptr_t word)
{
    return reinterpret_cast<OrnTimerService*>(word & ~kMarks);
}

} // namespace

OrnTimerService* OrnTimerService::CurrentForTesting()
{
    return ServiceOf(g_holder.word.load());
}

OrnCode OrnTimerService::Create(OrnTimerService** out)
{
    auto* service = new (std::nothrow) OrnTimerService;
    if (service == nullptr) {
        return rc::OutOfMemory;
    }
    OrnEventDispatcher& d = service->m_dispatcher;
    OrnCode code = d.WakeEvent().Create(OrnBasEvent::ManualReset, false);
    if (OrnSucceeded(code)) {
        code = d.WaitSet().AddHandle(&d.WakeEvent());
    }
    if (OrnSucceeded(code)) {
        code = d.Lock().Initialize();
    }
    if (OrnSucceeded(code)) {
        code = d.StartThread();
    }
    service->m_status = OrnFailed(code) ? code : rc::Ok;
    if (OrnFailed(code)) {
        delete service;
        return code;
    }
    *out = service;
    return rc::Ok;
}

std::uint32_t OrnTimerService::Reap(void* service)
{
    delete static_cast<OrnTimerService*>(service);
    return 0;
}

void OrnTimerService::Destroy(OrnTimerService* service)
{
    if (service->m_dispatcher.IsWorkerThread()) {
        // Torn down from inside a timer callback: the worker cannot wait for
        // itself. It ends its loop once the callback returns; a short-lived
        // thread waits for that and frees the service.
        service->m_dispatcher.Stop();
        HANDLE reaper = nullptr;
        if (NtCreateThread(&reaper, &OrnTimerService::Reap, service, nullptr) >= 0) {
            g_teardowns.Add(reaper);
        } else {
            // Without a thread the service is left behind rather than deadlocking.
            g_teardowns.Unexpect();
        }
        return;
    }
    // The dispatcher's destructor stops its thread, waits for it and drops
    // what is left (nothing: every timer released its reference before).
    delete service;
}

void OrnTimerService::WaitForTeardowns()
{
    g_teardowns.WaitAll();
}

std::uint32_t OrnTimerService::AddRef()
{
    g_holder.count.fetch_add(1);
    std::uintptr_t w = g_holder.word.load();
    while (ServiceOf(w) == this && (w & kInUse) == 0) {
        if (g_holder.word.compare_exchange_weak(w, w | kInUse)) {
            break;
        }
    }
    return 2;
}

std::uint32_t OrnTimerService::Release()
{
    const std::uint32_t left = g_holder.count.fetch_sub(1) - 1;
    if (left != 0) {
        return left;
    }
    std::uintptr_t w = g_holder.word.load();
    for (;;) {
        if (ServiceOf(w) != this || (w & kReleasing) != 0) {
            return 0; // another service, or another release is at work
        }
        if (g_holder.word.compare_exchange_weak(w, (w | kReleasing) & ~kInUse)) {
            break;
        }
    }
    std::uintptr_t marked = (w | kReleasing) & ~kInUse;
    const bool onWorker = m_dispatcher.IsWorkerThread();
    if (onWorker) {
        g_teardowns.Expect();
    }
    if (g_holder.count.load() == 0 && g_holder.word.compare_exchange_strong(marked, 0)) {
        Destroy(this);
        return 0;
    }
    if (onWorker) {
        g_teardowns.Unexpect();
    }
    // A new reference came in meanwhile (it may have set bit 0 already): keep
    // the service and clear the release mark.
    std::uintptr_t current = g_holder.word.load();
    while (ServiceOf(current) == this &&
           !g_holder.word.compare_exchange_weak(current, (current & ~kReleasing) | kInUse)) {
    }
    return 0;
}

OrnCode GetTimerService(OrnTimerService** slot)
{
    g_holder.count.fetch_add(1);
    OrnTimerService* created = nullptr;
    OrnTimerService* published = nullptr;
    std::uintptr_t w = g_holder.word.load();
    for (;;) {
        OrnTimerService* service = ServiceOf(w);
        if (service == nullptr) {
            if (created == nullptr) {
                const OrnCode code = OrnTimerService::Create(&created);
                if (OrnFailed(code)) {
                    g_holder.count.fetch_sub(1);
                    return code;
                }
            }
            const std::uintptr_t value =
                reinterpret_cast<std::uintptr_t>(created) | kInUse | (w & kReleasing);
            if (g_holder.word.compare_exchange_weak(w, value)) {
                published = created;
                created = nullptr;
                break;
            }
            continue;
        }
        if ((w & kInUse) == 0) {
            if (g_holder.word.compare_exchange_weak(w, w | kInUse)) {
                published = service;
                break;
            }
            continue;
        }
        published = service;
        break;
    }
    if (created != nullptr) {
        OrnTimerService::Destroy(created); // lost the race to publish
    }
    OrnTimerService* old = *slot;
    *slot = published;
    if (old != nullptr) {
        old->Release();
    }
    return rc::Ok;
}
