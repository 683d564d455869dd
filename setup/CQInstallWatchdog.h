// Marks a product setup as ended or stalled in the document when the
// framework no longer lists an active install task. Install events touch
// it (the progress sink, the setup progress monitor); while touched it runs
// a 300000 ms timer, and a tick at least 900000 ms after the last touch
// that finds no active task and an unfinished setup publishes state 8 with
// 0xA0010004. Started with no active task it publishes the end (state 4,
// result 0) at once.
//
// Owned by the install executor, which keeps the patch builder, the tree
// reader, the callbacks and the task source alive longer. Touch and Stop
// come from the framework's install threads, Start from the executor's
// caller, OnTimer from the timer thread. The timer lock guards the timer,
// the stamp lock the stamp; the two are never held together.
#pragma once

#include "base/sync/OrnCriticalSection.h"
#include "base/threads/OrnPeriodicTimer.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/CQInstallWatchdogFactory.h"
#include "setup/IQInstallWatchdog.h"
#include "setup/IQSetupCallbacks.h"
#include "storage/CQDataTreeReader.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <cstdint>
#include <memory>

class CQInstallWatchdog final : public IQInstallWatchdog, private IOrnPeriodicTimerCallback {
public:
    static constexpr std::uint32_t kPeriodMs = 300000;
    static constexpr std::uint32_t kStallMs = 900000;
    static constexpr OrnCode kStallCode = rc::TimeOut; // 0xA0010004

    // All but the logger required (0xE0010002); a lock that cannot be
    // initialised gives its code. The task source is counted.
    CQInstallWatchdog(CQLocalStatePatchBuilder* patchBuilder, CQDataTreeReader* treeReader,
                      IQSetupCallbacks* callbacks, IOrnBaseInstallTaskSource* taskSource, OrnLogger* logger,
                      CQInstallWatchdogFactory* factory);
    ~CQInstallWatchdog() override;
    CQInstallWatchdog(const CQInstallWatchdog&) = delete;
    CQInstallWatchdog& operator=(const CQInstallWatchdog&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Once, right after creation: watch when a task is active, else end.
    void Start() override;
    // Ends the watch (stamp 0, timer destroyed).
    void Stop() override;
    // Moves the stall clock; creates the timer when none runs (its failure
    // is returned and the stamp stays).
    [[nodiscard]] OrnCode Touch() override;

    bool IsWatchingForTesting();
    // The timer's work, without the timer.
    void OnTimer(OrnCode result, bool& released) override;

private:
    bool HasActiveTask();
    void StopTimer();
    void PublishSetupState(OrnCode code);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    OrnCriticalSection m_timerLock;
    OrnCriticalSection m_stampLock;
    CQInstallWatchdogFactory* m_factory;
    CQLocalStatePatchBuilder* m_patchBuilder;
    CQDataTreeReader* m_treeReader;
    IQSetupCallbacks* m_callbacks;
    IOrnBaseInstallTaskSource* m_taskSource;
    std::uint32_t m_stamp = 0;
    std::unique_ptr<OrnPeriodicTimer> m_timer;
};
