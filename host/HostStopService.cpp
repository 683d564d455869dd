/*
 * Keeps the first stop request under a lock, then wakes the host's run, which reads the request
 * back through Requested.
 */
#include "host/HostStopService.h"

#include "platform/sys/OrnUtfCodec.h"

#include <string_view>

namespace {

// The text is the plug-in's; the host's log keeps a line of it at most.
constexpr std::size_t kMaxWhy = 512;

} // namespace

OrnCode HostStopService::RequestStop(OrnCode reason, const char16_t* why)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_requested) {
            return rc::Ok;
        }
        m_requested = true;
        m_reason = reason;
        if (why != nullptr) {
            // Reads at most 512 UTF-16 units: a text of 600 keeps its first 512.
            std::size_t n = 0;
            while (n < kMaxWhy && why[n] != u'\0') {
                ++n;
            }
            m_why = orn::utf::Utf16ToUtf8(std::u16string_view(why, n));
        }
    }
    // Called after the request is stored and the lock released, so the woken run finds it.
    if (m_wake != nullptr) {
        m_wake();
    }
    return rc::Ok;
}

bool HostStopService::Requested(OrnCode* reason, std::string* why) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_requested) {
        *reason = m_reason;
        *why = m_why;
    }
    return m_requested;
}
