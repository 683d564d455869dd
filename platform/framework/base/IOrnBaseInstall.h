// The install side of the framework base module: the install runner, which
// runs the product's setup and reports its events to registered sinks; the
// install task source, which lists the framework's install tasks and tells
// registered listeners how they change; and the two objects the module makes
// by version (1: the setup-result receiver, 7: the install hand-over).
// Counted objects, callable on any thread. Events arrive on the module's
// install thread; a registration's last release ends it and waits for an
// event in flight (from inside one it returns at once).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/sys/IOrnString.h"

#include <cstdint>
#include <string_view>

// One text item of a task.
class IOrnBaseTextItem : public IFwRefCounted {
public:
    // Zero-terminated; lives as long as the item.
    virtual const char16_t* GetText() = 0;
};

// The items of a task. MoveNext past the last item succeeds; the next
// Current then answers 0xE001000E.
class IOrnBaseTextItemEnumerator : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode Current(IOrnBaseTextItem** item) = 0;
    [[nodiscard]] virtual FwCode MoveNext() = 0;
    [[nodiscard]] virtual FwCode Reset() = 0;
};

// One install task as the source lists it.
class IOrnBaseInstallTask : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetName(IOrnString* name) = 0;
    [[nodiscard]] virtual FwCode GetMode(std::uint32_t* mode) = 0;
    [[nodiscard]] virtual FwCode GetItems(IOrnBaseTextItemEnumerator** items) = 0;
    [[nodiscard]] virtual FwCode GetPercent(std::uint32_t* percent) = 0;
    [[nodiscard]] virtual FwCode GetAuxValue(std::uint32_t* value) = 0;
    // 0xFFFFFFFF (not started), 0 to 5 (3: finished).
    [[nodiscard]] virtual FwCode GetState(std::uint32_t* state) = 0;
    virtual std::uint8_t IsCancellable() = 0;
};

// Filled by a task listing: Reserve first, then one Add per task.
class IOrnBaseInstallTaskCollector {
public:
    [[nodiscard]] virtual FwCode Add(IOrnBaseInstallTask* task) = 0;
    [[nodiscard]] virtual FwCode Reserve(std::uint32_t count) = 0;
    virtual ~IOrnBaseInstallTaskCollector() = default;
};

inline constexpr std::uint32_t kIdOrnBaseInstallTaskListener = 0x100001;

// Told how the install tasks change. The source accepts a listener only when
// it answers the query for kIdOrnBaseInstallTaskListener (version 3) with
// itself.
class IOrnBaseInstallTaskListener {
public:
    virtual ~IOrnBaseInstallTaskListener() = default;
    virtual void* QueryListener(std::uint32_t id, std::uint32_t version, std::uint32_t* listenerVersion) = 0;
    [[nodiscard]] virtual FwCode OnTasksReset() = 0;
    [[nodiscard]] virtual FwCode OnAllTasksFinished(std::int32_t result) = 0;
    // A run of the install begins.
    [[nodiscard]] virtual FwCode OnInstallBegun() = 0;
    // A task was added to or removed from the list.
    [[nodiscard]] virtual FwCode OnTaskListChanged(std::u16string_view name) = 0;
    // A listed task left the state "not started" (0xFFFFFFFF).
    [[nodiscard]] virtual FwCode OnTaskStarted(std::u16string_view name) = 0;
    [[nodiscard]] virtual FwCode OnTaskChanged(std::u16string_view name, std::uint32_t mode,
                                               std::int32_t state) = 0;
    [[nodiscard]] virtual FwCode OnTaskFinished(std::u16string_view name, std::int32_t result) = 0;
    [[nodiscard]] virtual FwCode OnTaskProgress(std::u16string_view name, std::uint32_t percent) = 0;
    // Kept for the listener's shape; this module raises no task messages.
    [[nodiscard]] virtual FwCode OnTaskMessage(std::u16string_view name) = 0;
    [[nodiscard]] virtual FwCode OnTaskCancellable(std::u16string_view name,
                                                   const std::uint8_t* cancellable) = 0;
    [[nodiscard]] virtual FwCode OnCancelRequested() = 0;
    [[nodiscard]] virtual FwCode OnTasksChanged() = 0;
};

class IOrnBaseInstallTaskSource : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode RegisterListener(IOrnBaseInstallTaskListener* listener,
                                                  IFwRefCounted** token) = 0;
    // One Add per task in the source's order; *count is the number of tasks
    // and *showPending is set while the setup waits to be shown. 0xE001F914
    // when there is no install task.
    [[nodiscard]] virtual FwCode ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count,
                                           std::uint8_t* showPending) = 0;
};

// The install runner's events; every one carries the application id of the
// install and a second identifying text.
class IOrnBaseInstallEventSink {
public:
    virtual void OnInstallStarted(std::u16string_view appId, std::u16string_view id) = 0;
    virtual void OnProgress(std::u16string_view appId, std::u16string_view id, std::int64_t done,
                            std::int64_t total) = 0;
    virtual void OnStatus(std::u16string_view appId, std::u16string_view id, std::int32_t code) = 0;
    virtual void OnHeartbeat(std::u16string_view appId, std::u16string_view id) = 0;
    virtual void OnPhase(std::u16string_view appId, std::u16string_view id, std::uint32_t phase) = 0;
    virtual void OnStep(std::u16string_view appId, std::u16string_view id, std::uint32_t step) = 0;
    virtual void OnCompleted(std::u16string_view appId, std::u16string_view id, std::int32_t code) = 0;
    virtual ~IOrnBaseInstallEventSink() = default;
};

class IOrnBaseInstallRunner : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode RegisterSink(IOrnBaseInstallEventSink* sink, IFwRefCounted** token) = 0;
    // Starts the install on the module's install thread and waits up to
    // timeoutMs for it to end. *result: the install's completion code, 0
    // while it still runs, 0xE001F914 when there is nothing to install.
    // 0xE0010002 for flags other than 0.
    [[nodiscard]] virtual FwCode Run(std::int32_t* result, std::uint32_t timeoutMs, std::uint32_t flags) = 0;
};

// Version 1: told how the setup ended for an application.
class IOrnBaseSetupResultReceiver : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode ReportSetupResult(std::u16string_view appId, bool failed) = 0;
};

// Version 7: takes over an install whose tasks the source already lists.
class IOrnBaseInstallHandover : public IFwRefCounted {
public:
    // Continues the install on the module's install thread.
    [[nodiscard]] virtual FwCode ResumeInstall() = 0;
};
