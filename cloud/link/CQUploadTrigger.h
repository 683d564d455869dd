// Decides when the local device record is uploaded to the cloud: bursts of
// kicks merge into one upload 1000 ms after the first, uploads are spaced
// 15000 ms apart, and a failed upload is repeated every 15000 ms until one
// succeeds. The upload itself is the target's UploadDeviceRecord.
//
// Owned by the cloud component, which starts it first and stops it last.
// Threads: Kick on any thread (it never waits for an upload); OnTimer on the
// timer service's thread; Start and Stop on the service's thread. Stop takes
// the timer away under the flag lock and destroys it outside every lock, so
// it returns once a run in progress has ended even when that run kicks or
// waits on the flag lock. After Stop a kick only marks the upload wanted.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnTimer.h"
#include "cloud/link/CQUploadTriggerFactory.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/link/IQUploadTarget.h"
#include "platform/framework/log/OrnLogger.h"

#include <memory>
#include <mutex>

class CQUploadTrigger : public IQUploadTrigger, public IOrnTimerCallback {
public:
    static constexpr std::int32_t kFirstDelayMs = 1000;
    static constexpr std::int32_t kRunDelayMs = 15000;

    CQUploadTrigger(IQUploadTarget* target, OrnLogger* logger, CQUploadTriggerFactory* factory);
    ~CQUploadTrigger() override;
    CQUploadTrigger(const CQUploadTrigger&) = delete;
    CQUploadTrigger& operator=(const CQUploadTrigger&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // The first upload request after the service starts: a kick.
    [[nodiscard]] OrnCode Start() override;
    [[nodiscard]] OrnCode Stop() override;
    // Marks an upload wanted; arms 1000 ms when idle. An arming failure is
    // returned and leaves the trigger idle, so the next kick tries again.
    [[nodiscard]] OrnCode Kick() override;

    // IOrnTimerCallback
    void OnTimer(OrnCode result) override;

    // For tests: whether a firing is scheduled and whether an upload is wanted.
    bool IsArmed();
    bool IsPending();

private:
    [[nodiscard]] OrnCode RunUpload();

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQUploadTarget* m_target;
    // Guards the timer pointer, armed, pending and stopping.
    std::mutex m_flagLock;
    // Serialises timer runs; taken before the flag lock.
    std::mutex m_runLock;
    std::unique_ptr<OrnTimer> m_timer;
    bool m_armed = false;
    bool m_pending = false;
    bool m_stopping = false;
};
