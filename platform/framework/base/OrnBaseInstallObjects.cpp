/*
 * Implements the counted objects through which callers see and drive the install state. The
 * runner, task source, result receiver and hand-over hold no data but a shared pointer to that
 * state, obtained in Make, and pass their calls on to it. Tasks and their text items are the
 * opposite: copies taken when they are made, which need no lock because their data does not change
 * afterwards. Only the enumerator has a position that moves.
 */
#include "platform/framework/base/OrnBaseInstallObjects.h"

#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseInstallState.h"

#include <memory>
#include <new>
#include <vector>

namespace {

class TextItem final : public FwRefCounted<IOrnBaseTextItem> {
public:
    explicit TextItem(std::u16string text) : m_text(std::move(text)) {}
    // The pointer belongs to the item and is valid only while the caller holds a reference to it.
    const char16_t* GetText() override { return m_text.c_str(); }

private:
    ~TextItem() override = default;
    std::u16string m_text;
};

// Walks its own copy of the texts. Current makes a new item at each call, so an item outlives both
// the enumerator and a later MoveNext. The position has no lock, so threads should not share one
// enumerator without their own.
class TextItems final : public FwRefCounted<IOrnBaseTextItemEnumerator> {
public:
    explicit TextItems(std::vector<std::u16string> items) : m_items(std::move(items)) {}
    FwCode Current(IOrnBaseTextItem** item) override
    {
        if (item == nullptr) {
            return fwrc::BadArgument;
        }
        *item = nullptr;
        if (m_at >= m_items.size()) {
            return fwrc::EndOfEnumeration;
        }
        *item = new (std::nothrow) TextItem(m_items[m_at]);
        return *item == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
    }
    // Moving past the last item succeeds; only the next Current fails.
    FwCode MoveNext() override
    {
        // The position stops at the size, so further moves cannot run past it. A caller therefore
        // loops until Current answers EndOfEnumeration, not until MoveNext fails; an empty list
        // gives that answer at once.
        if (m_at < m_items.size()) {
            ++m_at;
        }
        return fwrc::Ok;
    }
    FwCode Reset() override
    {
        m_at = 0;
        return fwrc::Ok;
    }

private:
    ~TextItems() override = default;
    std::vector<std::u16string> m_items;
    std::size_t m_at = 0;
};

// A snapshot of one task: later progress does not show in it, and a caller who wants newer values
// needs a newer task object.
class InstallTask final : public FwRefCounted<IOrnBaseInstallTask> {
public:
    explicit InstallTask(OrnBaseInstallTaskData data) : m_data(std::move(data)) {}
    FwCode GetName(IOrnString* name) override
    {
        return name == nullptr ? fwrc::BadArgument : name->Assign(m_data.name.data(), m_data.name.size());
    }
    FwCode GetMode(std::uint32_t* mode) override { return Put(mode, m_data.mode); }
    // Every call gives a fresh enumerator standing at the first item, independent of those handed
    // out before.
    FwCode GetItems(IOrnBaseTextItemEnumerator** items) override
    {
        if (items == nullptr) {
            return fwrc::BadArgument;
        }
        *items = new (std::nothrow) TextItems(m_data.items);
        return *items == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
    }
    FwCode GetPercent(std::uint32_t* percent) override { return Put(percent, m_data.percent); }
    FwCode GetAuxValue(std::uint32_t* value) override { return Put(value, m_data.auxValue); }
    FwCode GetState(std::uint32_t* state) override { return Put(state, m_data.state); }
    std::uint8_t IsCancellable() override { return m_data.cancellable ? 1 : 0; }

private:
    ~InstallTask() override = default;
    static FwCode Put(std::uint32_t* out, std::uint32_t value)
    {
        if (out == nullptr) {
            return fwrc::BadArgument;
        }
        *out = value;
        return fwrc::Ok;
    }
    OrnBaseInstallTaskData m_data;
};

class InstallRunner final : public FwRefCounted<IOrnBaseInstallRunner> {
public:
    explicit InstallRunner(std::shared_ptr<OrnBaseInstallState> state) : m_state(std::move(state)) {}
    FwCode RegisterSink(IOrnBaseInstallEventSink* sink, IFwRefCounted** token) override
    {
        return m_state->RegisterSink(sink, token);
    }
    // Starts the replay and waits for it up to the timeout. The return value only says whether the
    // arguments were acceptable; the outcome of the install, including the lack of a task, is in
    // `result`, so callers must look at both.
    FwCode Run(std::int32_t* result, std::uint32_t timeoutMs, std::uint32_t flags) override
    {
        if (result == nullptr || flags != 0) {
            return fwrc::BadArgument;
        }
        if (!m_state->StartReplay()) {
            *result = fwrc::NoInstallTask;
            return fwrc::Ok;
        }
        // When WaitReplay answers false, the result is 0, the same as for a replay whose own code
        // is 0.
        std::int32_t code = 0;
        *result = m_state->WaitReplay(timeoutMs, &code) ? code : 0;
        return fwrc::Ok;
    }

private:
    ~InstallRunner() override = default;
    std::shared_ptr<OrnBaseInstallState> m_state;
};

class InstallTaskSource final : public FwRefCounted<IOrnBaseInstallTaskSource> {
public:
    explicit InstallTaskSource(std::shared_ptr<OrnBaseInstallState> state) : m_state(std::move(state)) {}
    FwCode RegisterListener(IOrnBaseInstallTaskListener* listener, IFwRefCounted** token) override
    {
        return m_state->RegisterListener(listener, token);
    }
    FwCode ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count,
                     std::uint8_t* showPending) override
    {
        return m_state->ListTasks(collector, count, showPending);
    }

private:
    ~InstallTaskSource() override = default;
    std::shared_ptr<OrnBaseInstallState> m_state;
};

class SetupResultReceiver final : public FwRefCounted<IOrnBaseSetupResultReceiver> {
public:
    explicit SetupResultReceiver(std::shared_ptr<OrnBaseInstallState> state) : m_state(std::move(state)) {}
    FwCode ReportSetupResult(std::u16string_view appId, bool failed) override
    {
        // The limit counts UTF-16 units: an id of 4096 is recorded, one of 4097 is refused and
        // leaves the state untouched.
        if (appId.size() > 4096) {
            return fwrc::LimitExceeded;
        }
        m_state->RecordSetupResult(appId, failed);
        return fwrc::Ok;
    }

private:
    ~SetupResultReceiver() override = default;
    std::shared_ptr<OrnBaseInstallState> m_state;
};

class InstallHandover final : public FwRefCounted<IOrnBaseInstallHandover> {
public:
    explicit InstallHandover(std::shared_ptr<OrnBaseInstallState> state) : m_state(std::move(state)) {}
    // Unlike Run, this returns without waiting for the replay, and it reports a missing task as
    // its return code.
    FwCode ResumeInstall() override { return m_state->StartReplay() ? fwrc::Ok : fwrc::NoInstallTask; }

private:
    ~InstallHandover() override = default;
    std::shared_ptr<OrnBaseInstallState> m_state;
};

// Shared factory of the four state-backed objects. The output is nulled before the state is
// fetched, so a caller sees either a complete object or null with a failure code. The new object
// takes over the shared pointer and keeps the state alive for as long as it lives.
template <class Object, class Interface>
FwCode Make(Interface** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = nullptr;
    std::shared_ptr<OrnBaseInstallState> state;
    if (FwCode rc = OrnBaseInstallState::Get(&state); OrnFailed(rc)) {
        return rc;
    }
    *out = new (std::nothrow) Object(std::move(state));
    return *out == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

} // namespace

// `task` must not be null; unlike the factories below, this does not test it. The data is copied,
// so the caller may change or drop its own afterwards.
FwCode OrnBaseMakeInstallTask(const OrnBaseInstallTaskData& data, IOrnBaseInstallTask** task)
{
    *task = new (std::nothrow) InstallTask(data);
    return *task == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

namespace ornbase {

FwCode CreateInstallRunner(IOrnBaseInstallRunner** runner)
{
    return Make<InstallRunner>(runner);
}

FwCode CreateInstallTaskSource(IOrnBaseInstallTaskSource** source)
{
    return Make<InstallTaskSource>(source);
}

// The version selects the interface behind the untyped pointer, and the caller must cast it back
// to exactly that interface.
FwCode CreateInstallObject(std::uint32_t version, void** object)
{
    if (object == nullptr) {
        return fwrc::BadArgument;
    }
    *object = nullptr;
    if (version == 1) {
        // Make needs the typed pointer; it stays null on failure, so `object` is null then too.
        IOrnBaseSetupResultReceiver* receiver = nullptr;
        const FwCode rc = Make<SetupResultReceiver>(&receiver);
        *object = receiver;
        return rc;
    }
    if (version == 7) {
        IOrnBaseInstallHandover* handover = nullptr;
        const FwCode rc = Make<InstallHandover>(&handover);
        *object = handover;
        return rc;
    }
    return fwrc::NotSupported;
}

} // namespace ornbase
