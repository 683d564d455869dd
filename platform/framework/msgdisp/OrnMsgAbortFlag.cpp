#include "platform/framework/msgdisp/OrnMsgAbortFlag.h"

#include <vector>

namespace ornmsg {

void OrnMsgAbortFlag::Set()
{
    // Wakers run under the lock, so RemoveWaker returning means the waker no
    // longer runs and its context may go.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_set) {
        return;
    }
    m_set = true;
    for (const auto& [cookie, w] : m_wakers) {
        w.first(w.second);
    }
}

void OrnMsgAbortFlag::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_set = false;
}

bool OrnMsgAbortFlag::IsSet()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_set;
}

std::uint64_t OrnMsgAbortFlag::AddWaker(WakeFn fn, void* context)
{
    std::lock_guard<std::mutex> g(m_lock);
    const std::uint64_t cookie = m_next++;
    m_wakers.emplace(cookie, std::make_pair(fn, context));
    if (m_set) {
        fn(context);
    }
    return cookie;
}

void OrnMsgAbortFlag::RemoveWaker(std::uint64_t cookie)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_wakers.erase(cookie);
}

} // namespace ornmsg
