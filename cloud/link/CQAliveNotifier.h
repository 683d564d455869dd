// Tells the cloud at intervals that this device is alive. The cloud's answer
// to each notice is the number of hours until the next one; the due time is
// kept as "QNextAliveNotice" (UTC, "YYYY-MM-DDThh:mm:ssZ") in the
// configuration storage, so a restart neither sends early nor forgets a
// notice that fell due while the service was down.
//
// Owned by the cloud core. Threads: Start, Stop, RetryIfFailed and
// ClearSchedule run on callers' threads under the notifier's lock; OnTimer
// runs on the timer service's thread without it, and SendNow takes no lock.
// Stop destroys the timer, so no notice goes out after it returns; the
// notifier cannot be armed again afterwards (0xE0010058).
//
// An answer below one hour counts as a failed notice (retry after 15
// minutes); answers above 596 hours are taken as 596 hours, the longest
// delay the timer's signed 32-bit milliseconds can hold.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "cloud/link/CQAliveNotifierFactory.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/session/CQCloudSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CQAliveNotifier : public IQAliveNotifier, public IOrnTimerCallback {
public:
    static constexpr std::int32_t kRetryDelayMs = 900000;
    static constexpr std::int64_t kMaxHours = 596;

    CQAliveNotifier(CQCloudSession* session, CQAliveNotifierFactory* factory);
    ~CQAliveNotifier() override;
    CQAliveNotifier(const CQAliveNotifier&) = delete;
    CQAliveNotifier& operator=(const CQAliveNotifier&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Arms at once when the last timed notice failed; 0 otherwise.
    [[nodiscard]] OrnCode RetryIfFailed() override;
    [[nodiscard]] OrnCode SendNow() override;
    // Arms for the stored due time (at once when it is missing or past).
    [[nodiscard]] OrnCode Start() override;
    [[nodiscard]] OrnCode Stop() override;
    // Forgets the stored due time.
    [[nodiscard]] OrnCode ClearSchedule() override;

    // IOrnTimerCallback
    void OnTimer(OrnCode result) override;

private:
    [[nodiscard]] OrnCode SendAliveNotice();
    [[nodiscard]] OrnCode ArmTimer(std::int32_t ms);

    OrnCode m_status = rc::Ok;
    std::unique_ptr<OrnTimer> m_timer;
    std::unique_ptr<CQConfigStorage> m_config;
    CQCloudSession* m_session;
    CQAliveNotifierFactory* m_factory;
    std::atomic<bool> m_lastSendFailed{false};
    OrnCriticalSection m_lock;
    // Guards the timer pointer between Stop and the timer thread's arming;
    // never held while the timer is destroyed.
    std::mutex m_timerGuard;
};
