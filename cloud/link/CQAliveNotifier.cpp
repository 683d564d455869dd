#include "cloud/link/CQAliveNotifier.h"

#include "base/core/OrnPropagate.h"
#include "base/strings/OrnDateTime.h"
#include "base/strings/OrnWideStringOutput.h"
#include "cloud/link/CloudTimeText.h"
#include "platform/framework/cmla/StringUtils.h"

#include <limits>

namespace {

constexpr char16_t kDueTimeName[] = u"QNextAliveNotice";

OrnWideStringRef Name()
{
    return OrnWideStringRef::FromCString(kDueTimeName);
}

} // namespace

CQAliveNotifier::CQAliveNotifier(CQCloudSession* session, CQAliveNotifierFactory* factory)
    : m_session(session), m_factory(factory)
{
    if (session == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode r = m_lock.Initialize();
    if (OrnSucceeded(r)) {
        r = factory->CreateTimer(this, m_timer);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateConfigStorage(m_config);
    }
    m_status = r;
}

CQAliveNotifier::~CQAliveNotifier()
{
    std::unique_ptr<OrnTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timerGuard);
        timer = std::move(m_timer);
    }
}

OrnCode CQAliveNotifier::ArmTimer(std::int32_t ms)
{
    std::lock_guard<std::mutex> guard(m_timerGuard);
    return m_timer ? m_timer->Arm(ms) : rc::WrongState;
}

OrnCode CQAliveNotifier::RetryIfFailed()
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    return m_lastSendFailed.load() ? ArmTimer(0) : rc::Ok;
}

OrnCode CQAliveNotifier::SendNow()
{
    return ArmTimer(0);
}

OrnCode CQAliveNotifier::Start()
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    std::int64_t delayMs = 0;
    OrnWideString stored;
    OrnWideStringOutput storedOut(stored);
    if (OrnSucceeded(m_config->GetString(Name(), storedOut))) {
        std::unique_ptr<OrnSystemClock> clock;
        OrnTimeStruct due;
        std::uint64_t dueTicks = 0, now = 0;
        if (OrnSucceeded(m_factory->CreateSystemClock(clock)) &&
            OrnSucceeded(ParseIsoDateTimeZone(due, stored.Data(), stored.Length())) &&
            OrnSucceeded(clock->GetTime(now)) && OrnSucceeded(cloudtime::ToTicks(due, dueTicks)) &&
            dueTicks >= now) {
            const std::uint64_t ms = (dueTicks - now) / cloudtime::kTicksPerMs;
            // A due time further away than the timer can count (only a
            // hand-edited value) fires at the timer's limit instead.
            delayMs = ms > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                          ? std::numeric_limits<std::int32_t>::max()
                          : static_cast<std::int64_t>(ms);
        }
    }
    return ArmTimer(static_cast<std::int32_t>(delayMs));
}

OrnCode CQAliveNotifier::Stop()
{
    std::unique_ptr<OrnTimer> timer;
    {
        OrnCriticalSectionLock held;
        ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
        std::lock_guard<std::mutex> guard(m_timerGuard);
        timer = std::move(m_timer);
    }
    // Destroyed outside the lock: destroying waits for a notice in progress,
    // and that notice can reach RetryIfFailed (through the connection state
    // reporter) and wait for the lock.
    timer.reset();
    return rc::Ok;
}

OrnCode CQAliveNotifier::ClearSchedule()
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    return m_config->DeleteString(Name());
}

void CQAliveNotifier::OnTimer(OrnCode result)
{
    if (result != rc::Ok) {
        return;
    }
    const OrnCode sent = SendAliveNotice();
    m_lastSendFailed.store(OrnFailed(sent));
    if (OrnFailed(sent)) {
        (void)ArmTimer(kRetryDelayMs);
    }
}

OrnCode CQAliveNotifier::SendAliveNotice()
{
    OrnWideString reply;
    ORN_RETURN_IF_FAILED(m_session->SendAlive(reply));
    std::unique_ptr<OrnSystemClock> clock;
    ORN_RETURN_IF_FAILED(m_factory->CreateSystemClock(clock));
    // An empty reply is no count of hours either: the session answered a
    // 410 by reading the account again, and the cloud never took the notice.
    std::int64_t hours = 0;
    StringUtils utils;
    const FwCode parsed = utils.ParseInteger(std::u16string_view(reply.Data(), reply.Length()), 8, 0, &hours);
    if (OrnFailed(parsed)) {
        return static_cast<OrnCode>(parsed);
    }
    // No hours would re-send at once, again and again: treat it as a failed
    // notice, retried after the usual 15 minutes.
    if (hours < 1) {
        return rc::BadData;
    }
    if (hours > kMaxHours) {
        hours = kMaxHours;
    }
    std::uint64_t now = 0;
    ORN_RETURN_IF_FAILED(clock->GetTime(now));
    OrnTimeStruct due;
    ORN_RETURN_IF_FAILED(cloudtime::FromTicks(now + static_cast<std::uint64_t>(hours) * cloudtime::kTicksPerHour, due));
    const std::u16string text = cloudtime::FormatUtc(due);
    ORN_RETURN_IF_FAILED(m_config->SetString(Name(), OrnWideStringRef{text.data(), text.size()}));
    return ArmTimer(static_cast<std::int32_t>(hours * 3600000));
}
