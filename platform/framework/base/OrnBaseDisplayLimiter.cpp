/*
 * Admits displays by two limits, a quota per sliding window and a minimum gap, from one list of
 * display times. Query and Request both expire old times first and test the quota before the gap;
 * only Request records a time.
 */
#include "platform/framework/base/OrnBaseDisplayLimiter.h"

#include "platform/framework/base/OrnBaseCodes.h"

#include <chrono>

OrnBaseDisplayLimiter::OrnBaseDisplayLimiter(Policy policy, Clock clock)
    : m_policy(policy), m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
        };
    }
}

void OrnBaseDisplayLimiter::Expire(std::uint64_t now)
{
    // A time leaves exactly windowMs after it was taken. With the default policy, displays at 0
    // and 3600000 fill the quota, and the next is admitted at 86400000, when the 0 drops out.
    while (!m_shown.empty() && now - m_shown.front() >= m_policy.windowMs) {
        m_shown.pop_front();
    }
}

FwCode OrnBaseDisplayLimiter::Query(std::uint32_t* value)
{
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t now = m_clock();
    Expire(now);
    if (m_shown.size() >= m_policy.maxPerWindow) {
        return fwrc::DisplayRefused;
    }
    *value = !m_shown.empty() && now - m_shown.back() < m_policy.minGapMs ? 1 : 0;
    return fwrc::Ok;
}

FwCode OrnBaseDisplayLimiter::Request()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t now = m_clock();
    Expire(now);
    if (m_shown.size() >= m_policy.maxPerWindow) {
        return fwrc::DisplayRefused;
    }
    if (!m_shown.empty() && now - m_shown.back() < m_policy.minGapMs) {
        return fwrc::DisplayDeferred;
    }
    m_shown.push_back(now);
    return fwrc::Ok;
}
