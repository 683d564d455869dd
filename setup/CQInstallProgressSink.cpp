/*
 * Translates install events into calls on the watchdog, the delayed publisher and the document.
 * Start, heartbeat, phase and step events only touch the watchdog, while a progress event also
 * stops the publisher and publishes a percentage. Status and completion events stop the watchdog
 * first and then decide whether there is anything to publish. What is published goes through
 * Publish, which has the patch builder fill a fresh patch and hands it to the callbacks.
 */
#include "setup/CQInstallProgressSink.h"

#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"2BDF06DB-00DE-4CFF-9594-428C0BA702CC";

std::uint32_t InstallProgressPercent(std::int64_t done, std::int64_t total)
{
    // Testing total here also keeps the divisor below from being zero. Past both tests the two
    // values are positive, so the unsigned casts do not change them.
    if (total < 1 || done <= 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    // 0 < done < total: floor((200·done + total) / (2·total)) in 128 bits.
    const unsigned __int128 d = static_cast<std::uint64_t>(done);
    const unsigned __int128 t = static_cast<std::uint64_t>(total);
    // Adding t, half the divisor, rounds half up: 1 of 8 gives 208 / 16 = 13, and 1 of 3 gives 203
    // / 6 = 33. 199 of 200 gives 40000 / 400 = 100, so 100 can appear before done reaches total.
    return static_cast<std::uint32_t>((200 * d + t) / (2 * t));
}

CQInstallProgressSink::CQInstallProgressSink(CQLocalStatePatchBuilder* patchBuilder, IQSetupCallbacks* callbacks,
                                             CQDelayedPublisher* publisher, CQInstallWatchdog* watchdog,
                                             OrnLogger* logger)
    : m_logger(logger), m_watchdog(watchdog), m_patchBuilder(patchBuilder), m_callbacks(callbacks),
      m_publisher(publisher)
{
}

void CQInstallProgressSink::OnInstallStarted(std::u16string_view appId, std::u16string_view id)
{
    ORN_LOG_VERBOSE(m_logger, appId, id);
    // Progress is only a sign of life: a watchdog that cannot be re-armed
    // changes nothing for the install.
    (void)m_watchdog->Touch();
}

void CQInstallProgressSink::OnProgress(std::u16string_view appId, std::u16string_view id, std::int64_t done,
                                       std::int64_t total)
{
    ORN_LOG_VERBOSE(m_logger, appId, id, done, total);
    (void)m_watchdog->Touch();
    const std::uint32_t percent = InstallProgressPercent(done, total);
    // A failed stop is only logged; the progress is published all the same.
    if (const OrnCode code = m_publisher->Stop(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    Publish(true, true, appId, percent, 0, 0);
}

void CQInstallProgressSink::OnStatus(std::u16string_view appId, std::u16string_view id, std::int32_t code)
{
    ORN_LOG_VERBOSE(m_logger, appId, id, OrnLogResult{code});
    // Stopping comes before the abort test, so an aborted call ends the watch too.
    m_watchdog->Stop();
    if (code == rc::CallAborted) {
        return;
    }
    // Success and failure both arrive here with progress 100; only the result tells them apart.
    Publish(true, false, appId, 100, 0, code);
}

void CQInstallProgressSink::OnHeartbeat(std::u16string_view appId, std::u16string_view id)
{
    ORN_LOG_TRACE(m_logger, appId, id);
    (void)m_watchdog->Touch();
}

void CQInstallProgressSink::OnPhase(std::u16string_view appId, std::u16string_view id, std::uint32_t phase)
{
    ORN_LOG_VERBOSE(m_logger, appId, id, phase);
    (void)m_watchdog->Touch();
}

void CQInstallProgressSink::OnStep(std::u16string_view appId, std::u16string_view id, std::uint32_t step)
{
    ORN_LOG_VERBOSE(m_logger, appId, id, step);
    (void)m_watchdog->Touch();
}

void CQInstallProgressSink::OnCompleted(std::u16string_view appId, std::u16string_view id, std::int32_t code)
{
    ORN_LOG_VERBOSE(m_logger, appId, id, OrnLogResult{code});
    m_watchdog->Stop();
    // Success publishes nothing from here; only a failing code goes on to the document, with
    // progress 0 and state 4.
    if (OrnSucceeded(code)) {
        return;
    }
    Publish(false, false, appId, 0, 4, code);
}

void CQInstallProgressSink::Publish(bool isFramework, bool cancellable, std::u16string_view appId,
                                    std::int64_t progress, std::uint16_t state, std::int32_t result)
{
    CQDataNode patch;
    OrnCode code = m_patchBuilder->SetInstallProgress(patch, isFramework, cancellable,
                                                      {appId.data(), appId.size()}, progress, state, result);
    // A patch the builder could not complete is dropped, never applied in part.
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    code = m_callbacks->ApplyPatch(patch);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
}
