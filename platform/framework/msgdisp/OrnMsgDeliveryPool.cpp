/*
 * Runs posted tasks on threads started on demand and shared through one State. Post queues a task
 * under the lock, then starts a thread or wakes a waiting one. Each thread loops in Run, which
 * holds its own reference to State and so can outlast the pool object.
 */
#include "platform/framework/msgdisp/OrnMsgDeliveryPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ornmsg {

struct DeliveryPool::State {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t maxThreads = 0;
    bool stopping = false;

    static void Run(std::shared_ptr<State> s)
    {
        std::unique_lock<std::mutex> g(s->lock);
        for (;;) {
            ++s->idle;
            s->cv.wait(g, [&] { return s->stopping || !s->tasks.empty(); });
            --s->idle;
            // Stopping alone does not end a thread: it leaves only once the queue is empty.
            if (s->tasks.empty()) {
                return;
            }
            auto task = std::move(s->tasks.front());
            s->tasks.pop_front();
            g.unlock();
            task();
            // Destroys the captures while unlocked, since a destructor among them may call Post,
            // which takes this lock.
            task = nullptr;
            g.lock();
        }
    }
};

DeliveryPool::DeliveryPool(std::size_t maxThreads) : m_state(std::make_shared<State>())
{
    m_state->maxThreads = maxThreads == 0 ? 1 : maxThreads;
}

DeliveryPool::~DeliveryPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->stopping = true;
        threads.swap(m_state->threads);
        m_state->cv.notify_all();
    }
    for (auto& t : threads) {
        // A thread cannot join itself.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

void DeliveryPool::Post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->tasks.push_back(std::move(task));
        // A notified thread counts as idle until it wakes, so idle is compared with the queue:
        // with one idle thread, a second quick Post sees 1 < 2 and starts another.
        if (m_state->idle < m_state->tasks.size() && m_state->threads.size() < m_state->maxThreads) {
            m_state->threads.emplace_back(&State::Run, m_state);
            return;
        }
    }
    // Woken after the lock is released, so the woken thread does not wake
    // only to wait for the lock (the state lives as long as this pool).
    m_state->cv.notify_one();
}

} // namespace ornmsg
