/*
 * Keeps a flag under one mutex and announces it in two ways: threads blocked in Wait are notified,
 * and registered wakers are called directly.
 */
#include "messaging/CQMsgEvent.h"

#include <chrono>

void CQMsgEvent::Set()
{
    // Wakers run under the lock: once RemoveWaker has returned, a waker no
    // longer runs. A waker must not take this event's lock.
    std::lock_guard<std::mutex> g(m_lock);
    m_set = true;
    m_cv.notify_all();
    for (const auto& [cookie, w] : m_wakers) {
        w.first(w.second);
    }
}

void CQMsgEvent::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_set = false;
}

bool CQMsgEvent::TryTake()
{
    std::lock_guard<std::mutex> g(m_lock);
    // Reading and clearing under one lock means that two threads racing for an auto-reset event
    // cannot both get true from one Set.
    const bool was = m_set;
    if (!m_manual) {
        m_set = false;
    }
    return was;
}

OrnCode CQMsgEvent::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> g(m_lock);
    const auto ready = [&] { return m_set; };
    if (timeoutMs == 0xFFFFFFFFu) {
        // The predicate is tested first, so an event that is set already returns without sleeping.
        m_cv.wait(g, ready);
    } else if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) {
        return rc::TimeOut;
    }
    if (!m_manual) {
        // Set notifies all waiters, but the first to get the lock clears the flag and the others
        // sleep on.
        m_set = false;
    }
    return rc::Ok;
}

bool CQMsgEvent::IsSet()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_set;
}

std::uint64_t CQMsgEvent::AddWaker(WakeFn fn, void* context)
{
    std::lock_guard<std::mutex> g(m_lock);
    const std::uint64_t cookie = m_nextCookie++;
    m_wakers.emplace(cookie, std::make_pair(fn, context));
    // Without this call, a waker added after Set would miss it.
    if (m_set) {
        fn(context);
    }
    return cookie;
}

void CQMsgEvent::RemoveWaker(std::uint64_t cookie)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_wakers.erase(cookie);
}
