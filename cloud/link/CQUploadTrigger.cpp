/*
 * Runs uploads on a one-shot timer that is armed again after each run until a firing finds nothing
 * wanted. Kick sets m_pending and arms the timer only when idle; OnTimer hands a wanted upload to
 * RunUpload, which uploads and arms the next firing. m_armed stays true during a run, so a kick
 * meanwhile only sets m_pending.
 */
#include "cloud/link/CQUploadTrigger.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{6A0E2C91-5B3D-4F7A-8E14-D29C07B5A3F6}";

CQUploadTrigger::CQUploadTrigger(IQUploadTarget* target, OrnLogger* logger, CQUploadTriggerFactory* factory)
    : m_logger(logger), m_target(target)
{
    if (target == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    const OrnCode r = factory->CreateTimer(this, m_timer);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        m_status = r;
    }
}

CQUploadTrigger::~CQUploadTrigger()
{
    (void)Stop();
}

OrnCode CQUploadTrigger::Start()
{
    ORN_LOG_INFO(m_logger);
    return Kick();
}

OrnCode CQUploadTrigger::Stop()
{
    std::unique_ptr<OrnTimer> timer;
    {
        std::lock_guard<std::mutex> flags(m_flagLock);
        m_stopping = true;
        timer = std::move(m_timer);
    }
    if (timer) {
        ORN_LOG_INFO(m_logger);
    }
    // Destroying waits for a run in progress; no lock is held here, so that
    // run can finish whatever it waits for.
    timer.reset();
    return rc::Ok;
}

OrnCode CQUploadTrigger::Kick()
{
    std::lock_guard<std::mutex> flags(m_flagLock);
    m_pending = true;
    if (m_armed || m_stopping || !m_timer) {
        return rc::Ok;
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_timer->Arm(kFirstDelayMs));
    m_armed = true;
    return rc::Ok;
}

void CQUploadTrigger::OnTimer(OrnCode result)
{
    if (OrnFailed(result)) {
        return;
    }
    std::lock_guard<std::mutex> run(m_runLock);
    {
        std::lock_guard<std::mutex> flags(m_flagLock);
        // No kick came since the last upload, so the trigger goes idle, and the next kick waits
        // 1000 ms again instead of joining a 15000 ms wait.
        if (!m_pending) {
            m_armed = false;
            return;
        }
    }
    const OrnCode r = RunUpload();
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
}

OrnCode CQUploadTrigger::RunUpload()
{
    {
        std::lock_guard<std::mutex> flags(m_flagLock);
        // Cleared before the upload, not after it, so that a kick during the upload is kept and
        // leads to another run.
        m_pending = false;
    }
    const OrnCode uploaded = m_target->UploadDeviceRecord();
    if (OrnFailed(uploaded)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{uploaded});
        std::lock_guard<std::mutex> flags(m_flagLock);
        m_pending = true;
    }
    std::lock_guard<std::mutex> flags(m_flagLock);
    if (m_stopping || !m_timer) {
        // Stopped during the upload: nothing more is scheduled.
        m_armed = false;
        return rc::Ok;
    }
    // Armed after a success too, which spaces the uploads: with a first kick at 0 ms and an
    // instant upload at 1000, a kick at 3000 is served at 16000. When arming fails, m_armed
    // becomes false and the next kick arms afresh.
    const OrnCode armed = m_timer->Arm(kRunDelayMs);
    m_armed = OrnSucceeded(armed);
    return armed;
}

bool CQUploadTrigger::IsArmed()
{
    std::lock_guard<std::mutex> flags(m_flagLock);
    return m_armed;
}

bool CQUploadTrigger::IsPending()
{
    std::lock_guard<std::mutex> flags(m_flagLock);
    return m_pending;
}
