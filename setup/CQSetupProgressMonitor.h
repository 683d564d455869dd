// Turns the framework's install tasks into one overall setup progress and
// publishes it as the installer component's setup state (state, percentage,
// result, application id, cancel offered, mode) through the installer
// progress patch, applied with IQSetupCallbacks::ApplyPatch.
//
// Owned by the install executor, which creates it, registers it with the
// framework's install task source as listener and deletes it when it stops.
// The task source calls the listener operations on the framework's threads;
// the monitor's own thread re-reads the whole task list whenever the source
// says that the list changed (and once at start). One re-entrant critical
// section guards every field; patches are applied while it is held (the
// document's own lock comes after it). The destructor stops the thread and
// waits for it without a time limit, so no refresh runs on a freed monitor.
//
// Construction failures are kept as the status (Status()); the owner then
// deletes the object.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "base/sync/OrnCriticalSection.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasThread.h"
#include "setup/CQInstallTaskRecord.h"
#include "setup/IQInstallWatchdog.h"
#include "setup/IQSetupCallbacks.h"

#include <cstdint>
#include <string_view>

class CQLocalStatePatchBuilder;

class CQSetupProgressMonitor : public IOrnBaseInstallTaskListener {
public:
    // Setup states published beside the task states 0 to 6.
    static constexpr std::uint32_t kStateFinished = 4;
    static constexpr std::uint32_t kStateCancelling = 7;
    static constexpr std::uint32_t kStateFailed = 8;

    CQSetupProgressMonitor(CQLocalStatePatchBuilder* patchBuilder, IQSetupCallbacks* callbacks,
                           IOrnBaseInstallTaskSource* taskSource, IQInstallWatchdog* watchdog, OrnLogger* logger);
    ~CQSetupProgressMonitor() override;
    CQSetupProgressMonitor(const CQSetupProgressMonitor&) = delete;
    CQSetupProgressMonitor& operator=(const CQSetupProgressMonitor&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    // The listener interface of the install task source.
    void* QueryListener(std::uint32_t id, std::uint32_t version, std::uint32_t* listenerVersion) override;
    FwCode OnTasksReset() override;
    FwCode OnAllTasksFinished(std::int32_t result) override;
    FwCode OnInstallBegun() override { return rc::Ok; }
    FwCode OnTaskListChanged(std::u16string_view name) override;
    FwCode OnTaskStarted(std::u16string_view) override { return rc::Ok; }
    FwCode OnTaskChanged(std::u16string_view name, std::uint32_t mode, std::int32_t state) override;
    FwCode OnTaskFinished(std::u16string_view name, std::int32_t result) override;
    FwCode OnTaskProgress(std::u16string_view name, std::uint32_t percent) override;
    FwCode OnTaskMessage(std::u16string_view) override { return rc::Ok; }
    FwCode OnTaskCancellable(std::u16string_view name, const std::uint8_t* cancellable) override;
    FwCode OnCancelRequested() override;
    FwCode OnTasksChanged() override;

    // The monitor's own steps, overridable.
    [[nodiscard]] virtual OrnCode SetActiveTasks(const OrnVector<OrnWideString>& names);
    virtual void Publish(std::int32_t result);
    [[nodiscard]] virtual OrnCode GetApplicationId(std::u16string_view name, OrnWideString& out);
    // 0xE0010048 when an ignored task is named while a current task is set
    // or no task is active.
    [[nodiscard]] virtual OrnCode SetCurrentTask(std::u16string_view name);
    // 0 to 4 map to themselves; anything else 0xE0010094, out unchanged.
    [[nodiscard]] virtual OrnCode MapMode(std::uint32_t value, std::uint32_t& mode);
    // -1 to 5 map to 0 to 6; anything else 0xE0010094, out unchanged.
    [[nodiscard]] virtual OrnCode MapState(std::uint32_t value, std::uint32_t& state);
    virtual float GetTaskWeight(std::u16string_view name);
    virtual std::uint32_t ComputeOverallProgress(std::uint32_t percent, std::u16string_view name);
    // Re-reads the task list and publishes; 0xE0010078 when the source
    // cannot list its tasks (nothing changes then).
    [[nodiscard]] virtual OrnCode Refresh();
    virtual void Reset();

    // What the monitor holds, for its owner's diagnostics and tests.
    struct Snapshot {
        std::uint32_t state;
        std::uint32_t mode;
        std::uint32_t progress;
        std::uint8_t cancellable;
        std::int32_t pendingCount;
        bool hasTasks;
        std::u16string currentTask;
    };
    Snapshot GetSnapshot();

private:
    class Worker final : public OrnBasThread {
    public:
        explicit Worker(CQSetupProgressMonitor& owner) : m_owner(owner) {}
        std::int32_t Run() override { return m_owner.RunThread(); }

    private:
        CQSetupProgressMonitor& m_owner;
    };
    struct Weight {
        Weight() noexcept : weight(0.0f) {}
        OrnWideString name;
        float weight;
        static void Swap(Weight& a, Weight& b) noexcept;
        [[nodiscard]] static OrnCode Assign(Weight& target, const Weight& source) noexcept;
    };

    std::int32_t RunThread();
    FwCode Wake();
    bool IsIgnored(std::u16string_view name) const;
    static bool Contains(const OrnVector<OrnWideString>& list, std::u16string_view name);
    [[nodiscard]] static OrnCode Append(OrnVector<OrnWideString>& list, std::u16string_view name);

    Worker m_thread{*this};
    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    CQLocalStatePatchBuilder* m_patchBuilder;
    IQSetupCallbacks* m_callbacks;
    IOrnBaseInstallTaskSource* m_taskSource;
    IQInstallWatchdog* m_watchdog;
    std::uint32_t m_state = 0;
    std::uint32_t m_mode = 0;
    OrnVector<OrnWideString> m_ignoredTasks;
    OrnVector<OrnWideString> m_activeTasks;
    OrnWideString m_currentTask;
    std::uint32_t m_progress = 0;
    std::uint8_t m_cancellable = 0;
    std::int32_t m_pendingCount = 0;
    OrnVector<OrnWideString> m_allTasks;
    OrnVector<OrnWideString> m_inactiveTasks;
    std::uint8_t m_hasTasks = 0;
    OrnCriticalSection m_lock;
    OrnVector<Weight> m_weights;
    OrnBasEvent m_dataEvent;
};
