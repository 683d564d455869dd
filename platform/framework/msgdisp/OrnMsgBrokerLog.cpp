/*
 * Log counts records within a time window and hands those that pass to Emit, which writes them to
 * the sink or to standard error.
 */
#include "platform/framework/msgdisp/OrnMsgBrokerLog.h"

#include "platform/framework/msgdisp/OrnMsgBrokerConn.h"

#include <cstdio>

namespace ornmsg {
namespace {

// At most this many records per window; the rest are counted.
constexpr int kLogsPerWindow = 10;
constexpr std::uint64_t kLogWindowMs = 10000;

} // namespace

void BrokerLog::Log(const std::string& text)
{
    const std::uint64_t now = BrokerNowMs();
    if (now - m_windowStart >= kLogWindowMs) {
        // No timer closes a window: the count waits for a later record and is written before it.
        // After 13 records in one window, the notice says 3.
        if (m_suppressed != 0) {
            Emit("msgdisp broker: " + std::to_string(m_suppressed) + " more records suppressed");
        }
        m_windowStart = now;
        m_inWindow = 0;
        m_suppressed = 0;
    }
    if (m_inWindow >= kLogsPerWindow) {
        ++m_suppressed;
        return;
    }
    ++m_inWindow;
    Emit(text);
}

void BrokerLog::Emit(const std::string& text)
{
    if (m_sink) {
        m_sink(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace ornmsg
