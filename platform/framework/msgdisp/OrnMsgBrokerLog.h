// The broker's records of refused peers and dropped connections,
// rate-limited: a flood of refused peers cannot flood the log. Used on the
// broker's loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ornmsg {

class BrokerLog {
public:
    // Empty sink: standard error. The sink must outlive the log.
    explicit BrokerLog(const std::function<void(const std::string&)>& sink) : m_sink(sink) {}

    void Log(const std::string& text);

private:
    void Emit(const std::string& text);

    const std::function<void(const std::string&)>& m_sink;
    std::uint64_t m_windowStart = 0;
    int m_inWindow = 0;
    std::uint64_t m_suppressed = 0;
};

} // namespace ornmsg
