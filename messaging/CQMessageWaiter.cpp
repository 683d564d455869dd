/*
 * Waits on several waitables at once by giving each a waker that raises one shared flag. Add
 * registers Wake on the waitable, Wait scans the items and sleeps until the flag rises, and Clear
 * takes the wakers off again. m_itemsLock guards the list and m_lock only the flag. Where locks
 * nest, the order is m_itemsLock, the event's lock, then m_lock.
 */
#include "messaging/CQMessageWaiter.h"

#include "base/log/OrnLog.h"

#include <chrono>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{C3E85F21-9A6D-4B74-8F0C-2D41B6E97A15}";

OrnCode CQMessageWaiter::Create(CQMessageWaiter** out, OrnLogger* logger)
{
    auto* w = new (std::nothrow) CQMessageWaiter();
    if (w == nullptr) {
        return rc::OutOfMemory;
    }
    w->m_logger = logger;
    *out = w;
    return rc::Ok;
}

void CQMessageWaiter::Wake(void* self)
{
    // Runs under the event's lock: takes only the waiter's own lock.
    auto* w = static_cast<CQMessageWaiter*>(self);
    std::lock_guard<std::mutex> g(w->m_lock);
    w->m_woken = true;
    w->m_cv.notify_all();
}

OrnCode CQMessageWaiter::Add(ornmsg::IOrnMsgAbort* waitable, std::uint32_t id)
{
    ORN_LOG_TRACE(m_logger, id);
    if (waitable == nullptr) {
        return rc::BadArgument;
    }
    std::lock_guard<std::mutex> g(m_itemsLock);
    for (const Item& i : m_items) {
        if (i.waitable == waitable) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
    }
    try {
        m_items.push_back({waitable, dynamic_cast<CQMsgEvent*>(waitable), id, 0});
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    // Registered only after the item is stored, so a failed push_back leaves no waker pointing at
    // this object. An event that is set already calls Wake from inside this call.
    m_items.back().cookie = waitable->AddWaker(&CQMessageWaiter::Wake, this);
    return rc::Ok;
}

void CQMessageWaiter::Clear()
{
    ORN_LOG_TRACE(m_logger);
    std::lock_guard<std::mutex> g(m_itemsLock);
    for (const Item& i : m_items) {
        // The list holds plain pointers without a reference, so a waitable must live until Clear
        // or the destructor has run.
        i.waitable->RemoveWaker(i.cookie);
    }
    m_items.clear();
}

OrnCode CQMessageWaiter::Wait(std::uint32_t* id, std::uint32_t timeoutMs)
{
    ORN_LOG_TRACE(m_logger, timeoutMs);
    // Fixed once, so further rounds do not stretch the time-out: with 500 ms and a fruitless wake
    // after 300 ms, 200 ms are left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Cleared before the scan, not after it. An event set during the scan raises the flag
            // again and the sleep below ends at once; clearing afterwards would lose that wake.
            m_woken = false;
        }
        {
            // Events are looked at without the waiter's lock, which their
            // wakers take under the event's own lock.
            std::lock_guard<std::mutex> g(m_itemsLock);
            if (m_items.empty()) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
                return rc::BadArgument;
            }
            for (const Item& i : m_items) {
                // Stops at the first hit, so later items that are set too stay set for the next
                // Wait.
                if (i.event != nullptr ? i.event->TryTake() : i.waitable->IsSet()) {
                    *id = i.id;
                    ORN_LOG_VERBOSE(m_logger, i.id);
                    return rc::Ok;
                }
            }
        }
        // A wake only means that it is worth looking again: another thread may have taken the
        // event first, and then the loop scans and sleeps anew.
        std::unique_lock<std::mutex> g(m_lock);
        if (timeoutMs == kNoBudgetLimit) {
            m_cv.wait(g, [&] { return m_woken; });
        } else if (!m_cv.wait_until(g, deadline, [&] { return m_woken; })) {
            ORN_LOG_VERBOSE(m_logger, OrnLogResult{rc::TimeOut});
            return rc::TimeOut;
        }
    }
}
