// Turns the install runner's events into the installer's setup status in
// the document, keeps the install watchdog informed and ends the delayed
// publisher's completion watch on progress. Registered with the runner by
// the install executor from its Start to its Stop; holds no references
// (the executor and the handler outlive it) and no state between events.
// Runs on the runner's threads; every failure is logged and swallowed.
#pragma once

#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/CQDelayedPublisher.h"
#include "setup/CQInstallWatchdog.h"
#include "setup/IQSetupCallbacks.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <cstdint>

// done·100/total rounded half up, clamped to 0-100: 0 when total < 1 or
// done <= 0, 100 when done >= total. Never overflows.
std::uint32_t InstallProgressPercent(std::int64_t done, std::int64_t total);

class CQInstallProgressSink final : public IOrnBaseInstallEventSink {
public:
    CQInstallProgressSink(CQLocalStatePatchBuilder* patchBuilder, IQSetupCallbacks* callbacks,
                          CQDelayedPublisher* publisher, CQInstallWatchdog* watchdog, OrnLogger* logger);

    void OnInstallStarted(std::u16string_view appId, std::u16string_view id) override;
    void OnProgress(std::u16string_view appId, std::u16string_view id, std::int64_t done,
                    std::int64_t total) override;
    void OnStatus(std::u16string_view appId, std::u16string_view id, std::int32_t code) override;
    void OnHeartbeat(std::u16string_view appId, std::u16string_view id) override;
    void OnPhase(std::u16string_view appId, std::u16string_view id, std::uint32_t phase) override;
    void OnStep(std::u16string_view appId, std::u16string_view id, std::uint32_t step) override;
    void OnCompleted(std::u16string_view appId, std::u16string_view id, std::int32_t code) override;

private:
    void Publish(bool isFramework, bool cancellable, std::u16string_view appId, std::int64_t progress,
                 std::uint16_t state, std::int32_t result);

    OrnLogger* m_logger;
    CQInstallWatchdog* m_watchdog;
    CQLocalStatePatchBuilder* m_patchBuilder;
    IQSetupCallbacks* m_callbacks;
    CQDelayedPublisher* m_publisher;
};
