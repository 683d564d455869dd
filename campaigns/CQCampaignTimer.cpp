/*
 * Turns an absolute due time into one call to the owner. Start makes the timer, ScheduleAt reads
 * the clock and arms it with the delay from DelayFor, and OnTimer passes the expiry on. After
 * Stop, ScheduleAt fails until another Start. The atomic pause flag is tested both when arming and
 * when firing.
 */
#include "campaigns/CQCampaignTimer.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"

#include <limits>
#include <memory>

static constexpr char16_t kOrnLogFileId[] = u"{57C5E031-701D-454D-8363-7A85C197C603}";

namespace {
constexpr std::int64_t kMinimumDelayMs = 5000;
constexpr std::int64_t kMaximumDelayMs = std::numeric_limits<std::int32_t>::max();
} // namespace

CQCampaignTimer::CQCampaignTimer(IQCampaignChangeListener* owner, OrnLogger* logger,
                                 CQCampaignTimerFactory* factory)
    : m_factory(factory), m_owner(owner), m_logger(logger)
{
    // m_factoryRef keeps hold of the singleton; a factory passed in is held as a bare pointer and
    // must outlive its use here.
    if (m_factory == nullptr) {
        m_factoryRef = CQFactorySingleton<CQCampaignTimerFactory>::Instance();
        m_factory = m_factoryRef.Get();
    }
    if (owner == nullptr || m_factory == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQCampaignTimer::~CQCampaignTimer()
{
    // Runs while the members OnTimer reads still exist, because a callback may be in progress.
    delete m_timer;
}

OrnCode CQCampaignTimer::Start()
{
    ORN_LOG_INFO(m_logger);
    if (m_timer != nullptr) {
        Stop();
    }
    // If creation fails, m_timer stays null and ScheduleAt reports TimerStopped.
    OrnTimer* timer = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateTimer(&timer, this));
    m_timer = timer;
    return rc::Ok;
}

OrnCode CQCampaignTimer::Stop()
{
    ORN_LOG_INFO(m_logger);
    // Destroying the timer cancels what is pending and waits for a callback
    // in progress, so it runs without the engine's lock held.
    OrnTimer* timer = m_timer;
    m_timer = nullptr;
    delete timer;
    return rc::Ok;
}

void CQCampaignTimer::Pause()
{
    ORN_LOG_TRACE(m_logger);
    // What is already armed stays armed; OnTimer drops it if it expires during the pause.
    m_paused.store(true);
}

void CQCampaignTimer::Resume()
{
    ORN_LOG_TRACE(m_logger);
    // Arms nothing: a due time given or expired during the pause is gone until ScheduleAt is
    // called again.
    m_paused.store(false);
}

std::int32_t CQCampaignTimer::DelayFor(std::uint64_t dueTime, std::uint64_t now)
{
    // Modular difference read as signed: both are times of one clock.
    const std::int64_t difference = static_cast<std::int64_t>(dueTime - now);
    if (difference < 1) {
        return static_cast<std::int32_t>(kMinimumDelayMs);
    }
    // 120000000 units ahead give 12000 ms; 30000000 give 3000, which is raised to 5000.
    std::int64_t ms = difference / 10000;
    if (ms < kMinimumDelayMs) {
        ms = kMinimumDelayMs;
    }
    // The timer counts in signed 32-bit milliseconds: a longer wait ends
    // early and the run then arms the rest again.
    if (ms > kMaximumDelayMs) {
        ms = kMaximumDelayMs;
    }
    return static_cast<std::int32_t>(ms);
}

OrnCode CQCampaignTimer::ScheduleAt(const std::uint64_t& dueTime)
{
    ORN_LOG_VERBOSE(m_logger, FormatTimeForLog(dueTime));
    if (m_timer == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{campaignrc::TimerStopped});
        return campaignrc::TimerStopped;
    }
    if (m_paused.load()) {
        ORN_LOG_TRACE(m_logger);
        return rc::Ok;
    }
    OrnSystemClock* rawClock = nullptr;
    OrnCode code = m_factory->CreateClock(&rawClock);
    if (OrnFailed(code)) {
        return code;
    }
    const std::unique_ptr<OrnSystemClock> clock(rawClock);
    std::uint64_t now = 0;
    ORN_RETURN_IF_FAILED(clock->GetTime(now));
    const std::int32_t delay = DelayFor(dueTime, now);
    // A due time already reached is logged as zero or negative milliseconds, yet still armed with
    // the minimum delay.
    if (static_cast<std::int64_t>(dueTime - now) < 1) {
        ORN_LOG_WARNING(m_logger, static_cast<std::int64_t>(static_cast<std::int64_t>(dueTime - now) / 10000));
    }
    ORN_LOG_TRACE(m_logger, delay);
    return m_timer->Arm(delay);
}

void CQCampaignTimer::OnTimer(OrnCode result)
{
    ORN_LOG_TRACE(m_logger, OrnLogResult{result});
    if (OrnFailed(result) || m_paused.load()) {
        return;
    }
    m_owner->OnCampaignInputChanged();
}
