/*
 * Sends usage reports through a reporting library that is loaded at run time from the module's own
 * folder and bound by export name. Initialize fills the function pointers and starts the library's
 * state only while the process-wide count is zero; the report and machine-id calls then go through
 * those pointers and are refused before that. Shutdown undoes it, and the reporter that finds the
 * count at one destroys the state. Each operation keeps a Serialised object for its whole body, so
 * checks of the flag and the count cannot interleave.
 */
#include "setup/CQUsageReporter.h"

#include "base/components/OwnModuleFolder.h"
#include "base/containers/OrnElementTraits.h"
#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnTextConversion.h"
#include "storage/CQBuildNumberProvider.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"A9D1D2AF-A05E-4524-90EC-E1AD583B9E12";

namespace {

constexpr OrnCode kAlreadyInitialized = orncode::AlreadyStarted;
constexpr OrnCode kNotInitialized = orncode::NotOpened;
constexpr std::uint32_t kFirstRoom = 32;
// An id beyond this is not a machine id: refuse it instead of allocating.
constexpr std::uint32_t kMaxRoom = 4096;

// Guarded by g_processLock (always) and the named mutex (when it can be had).
std::mutex g_processLock;
// Counts the reporters whose m_initialized is set: the library's state is started when this leaves
// 0 and destroyed when it returns there from 1.
std::uint32_t g_initCount = 0;

// Takes the separator style from the folder's first character: C:\App gives C:\App\name, /opt/app
// gives /opt/app/name, and an empty folder gives the bare name.
OrnCode Combine(const std::u16string& folder, std::u16string_view name, std::u16string& out)
{
    return OrnCallGuarded([&]() -> OrnCode {
        out = folder;
        // A module outside the simulated drives has a host path: join with
        // the host's separator, which is what the loader expects there.
        const char16_t separator = !out.empty() && out.front() == u'/' ? u'/' : u'\\';
        if (!out.empty() && out.back() != separator) {
            out.push_back(separator);
        }
        out.append(name);
        return rc::Ok;
    });
}

} // namespace

// Holds the process lock and the named mutex for one operation.
class CQUsageReporter::Serialised {
public:
    // The process lock is taken in the initialiser list, before the body waits for the named
    // mutex, so at most one thread of this process waits there.
    explicit Serialised(CQUsageReporter& owner) : m_owner(owner), m_process(g_processLock)
    {
        const FwCode code = owner.m_mutex.Acquire(-1);
        m_named = code == 0;
        if (!m_named) {
            // Goes on without it: the process lock still orders this process.
            ORN_LOG_ERROR(owner.m_logger, OrnLogResult{code});
        }
    }
    // The body runs before the members are destroyed, so the named mutex goes first and the
    // process lock last, the reverse of the taking order. m_named keeps a mutex that was not
    // acquired from being released.
    ~Serialised()
    {
        if (m_named) {
            (void)m_owner.m_mutex.Release(); // a destructor has no one to report to
        }
    }
    Serialised(const Serialised&) = delete;
    Serialised& operator=(const Serialised&) = delete;

private:
    CQUsageReporter& m_owner;
    std::lock_guard<std::mutex> m_process;
    bool m_named = false;
};

// Nothing is loaded here. A failure is kept in m_status for ConstructionStatus, and a path that
// cannot be copied leaves the mutex uncreated.
CQUsageReporter::CQUsageReporter(std::u16string_view configPath, OrnLogger* logger,
                                 CQBuildNumberProviderFactory* buildNumberFactory)
    : m_logger(logger), m_buildNumberFactory(buildNumberFactory)
{
    m_status = m_configPath.AssignRange(configPath.data(), configPath.data() + configPath.size());
    if (OrnFailed(m_status)) {
        return;
    }
    m_status = m_mutex.Create(false, kMutexName, 0, nullptr);
}

CQUsageReporter::~CQUsageReporter()
{
    if (m_library.IsLoaded()) {
        (void)Shutdown(); // a destructor has no one to tell
    }
}

std::uint32_t CQUsageReporter::InitCountForTesting()
{
    // The count belongs to this process alone, so the process lock is enough and the named mutex
    // is not needed.
    std::lock_guard<std::mutex> guard(g_processLock);
    return g_initCount;
}

// Drops the pointers into the library so that none outlives its use; m_initialized is left for the
// caller to change.
void CQUsageReporter::ForgetFunctions()
{
    m_initialization = nullptr;
    m_regularReport = nullptr;
    m_eventReport = nullptr;
    m_destroy = nullptr;
    m_getMachineId = nullptr;
}

OrnCode CQUsageReporter::Initialize()
{
    Serialised hold(*this);
    ORN_LOG_TRACE(m_logger);
    if (m_initialized != 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kAlreadyInitialized});
        return kAlreadyInitialized;
    }
    std::u16string folder;
    OrnCode code = OwnModuleFolder(folder);
    std::u16string path;
    if (OrnSucceeded(code)) {
        code = Combine(folder, kLibraryName, path);
    }
    if (OrnSucceeded(code)) {
        code = m_library.Load(path);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    struct Binding {
        const char* name;
        void** slot;
    };
    // The casts drop the function types so that one loop can fill all the slots; a name paired
    // with the wrong slot would still compile.
    const Binding bindings[] = {
        {kOrnRLInitialization5, reinterpret_cast<void**>(&m_initialization)},
        {kOrnRLRegularReport5, reinterpret_cast<void**>(&m_regularReport)},
        {kOrnRLEventReport5, reinterpret_cast<void**>(&m_eventReport)},
        {kOrnRLDestroy, reinterpret_cast<void**>(&m_destroy)},
        {kOrnRLGetMachineId2, reinterpret_cast<void**>(&m_getMachineId)},
    };
    for (const Binding& binding : bindings) {
        void* address = m_library.GetExport(binding.name);
        if (address == nullptr) {
            // Earlier slots may already be filled: if the third name is missing, the first two
            // hold addresses. Clearing them leaves no half-bound set.
            ForgetFunctions();
            code = orncode::FunctionMissing; // the library lacks a function
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, binding.name);
            return code;
        }
        *binding.slot = address;
    }

    OrnWideString buildNumber;
    {
        std::unique_ptr<CQBuildNumberProvider> provider(new (std::nothrow)
                                                            CQBuildNumberProvider(m_logger, m_buildNumberFactory));
        // A missing build number does not stop the start: the failure is logged and the library
        // gets an empty text.
        const OrnCode built = provider == nullptr ? rc::OutOfMemory : provider->GetBuildNumber(buildNumber);
        if (OrnFailed(built)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{built});
            (void)buildNumber.SetLength(0); // emptying uses the inline units: it cannot fail
        }
    }
    // Only the first reporter passes its configuration path and build number to the library; later
    // ones just raise the count. They still need the binding above, because each calls through its
    // own pointers.
    if (g_initCount == 0) {
        const std::int32_t result =
            m_initialization(m_configPath.Data(), u"70", buildNumber.Data(), 0, 0, 0, 0, 0, 0, 1);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            return result;
        }
        g_initCount = 1;
    } else {
        ++g_initCount;
    }
    m_initialized = 1;
    return rc::Ok;
}

OrnCode CQUsageReporter::SendRegularReport()
{
    Serialised hold(*this);
    ORN_LOG_TRACE(m_logger);
    if (m_initialized == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kNotInitialized});
        return kNotInitialized;
    }
    const std::int32_t result = m_regularReport(u"");
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    return rc::Ok;
}

OrnCode CQUsageReporter::SendEventReport(std::int32_t id, std::u16string_view text)
{
    Serialised hold(*this);
    ORN_LOG_TRACE(m_logger, id, text);
    if (m_initialized == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kNotInitialized});
        return kNotInitialized;
    }
    // The library takes a terminated text.
    OrnWideString terminated;
    // A view need not end in a zero, hence the copy. An early return here still releases both
    // locks through hold.
    ORN_RETURN_IF_FAILED(terminated.AssignRange(text.data(), text.data() + text.size()));
    const std::int32_t result = m_eventReport(id, terminated.Data());
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    return rc::Ok;
}

OrnCode CQUsageReporter::GetMachineId(OrnWideString& out)
{
    Serialised hold(*this);
    ORN_LOG_TRACE(m_logger);
    if (m_initialized == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kNotInitialized});
        return kNotInitialized;
    }
    std::vector<char> buffer;
    try {
        // Zero-filled, one byte beyond the room for the terminator.
        buffer.assign(kFirstRoom + 1, 0);
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    std::uint32_t needed = 0;
    std::int32_t result = m_getMachineId(buffer.data(), kFirstRoom, &needed);
    // Only a failure that asks for more room is retried. With needed at 40, the buffer becomes 41
    // zeroed bytes and the second call is told 40; a failure with needed at 32 or less goes
    // straight to the error below.
    if (OrnFailed(result) && needed > kFirstRoom) {
        if (needed > kMaxRoom) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result}, needed);
            return result;
        }
        try {
            buffer.assign(static_cast<std::size_t>(needed) + 1, 0);
        } catch (const std::bad_alloc&) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            return rc::OutOfMemory;
        }
        // The call may write needed again, so room keeps the size the buffer was made for.
        const std::uint32_t room = needed;
        result = m_getMachineId(buffer.data(), room, &needed);
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result}, needed);
        return result;
    }
    // Whatever the library wrote, the text ends inside the buffer.
    buffer.back() = 0;
    OrnNarrowString narrow;
    const char* text = buffer.data();
    // The length stops at the first zero, so the zero-filled tail does not become part of the id.
    OrnCode code = narrow.AssignRange(text, text + std::char_traits<char>::length(text));
    OrnWideString wide;
    if (OrnSucceeded(code)) {
        code = OrnNarrowToWide(narrow, wide);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The caller's string changes only here, after the last step that can fail.
    OrnElementTraits<OrnWideString>::Swap(out, wide);
    return rc::Ok;
}

OrnCode CQUsageReporter::Shutdown()
{
    Serialised hold(*this);
    return ShutdownLocked();
}

// The caller must already hold a Serialised; taking another here would lock a non-recursive
// std::mutex twice on one thread.
OrnCode CQUsageReporter::ShutdownLocked()
{
    ORN_LOG_TRACE(m_logger);
    if (m_initialized == 0) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kNotInitialized});
        return kNotInitialized;
    }
    // Other reporters still use the library's state: a count of 3 becomes 2 and only this
    // reporter's pointers and flag are cleared.
    if (g_initCount != 1) {
        ForgetFunctions();
        if (g_initCount > 0) {
            --g_initCount;
        }
        m_initialized = 0;
        return rc::Ok;
    }
    // Must run before Unload, since the function lies in the library. On failure the pointers,
    // count and flag stay as they were, so Shutdown can be called again.
    const std::int32_t result = m_destroy();
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    m_library.Unload();
    ForgetFunctions();
    g_initCount = 0;
    m_initialized = 0;
    return rc::Ok;
}
