/*
 * Turns session events into one account text and a remote flag and hands both to the listeners.
 * The first search in Start and the handled host events all go through UpdateSessionUser, which
 * stores the result and then calls the listeners with a copy of it. A search blocks its calling
 * thread, and other updates queue behind it. A listener may read the tracker, but must not start
 * an update on the same thread, because the update lock is still held and is not recursive.
 */
#include "setup/CQSessionUserTracker.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <new>
#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"0EFDEB7A-4CD9-43D0-93B5-3DBC04D93A09";

namespace {
constexpr OrnCode kCannotOpen = orncode::FileNotFound;

std::u16string_view FileNamePart(std::u16string_view path)
{
    // The result points into the caller's string: "C:\Windows\explorer.exe" gives "explorer.exe",
    // a bare name comes back whole, and a path ending in a separator gives an empty view.
    const std::size_t sep = path.find_last_of(u"\\/");
    return sep == std::u16string_view::npos ? path : path.substr(sep + 1);
}
} // namespace

CQSessionUserTracker::CQSessionUserTracker(OrnLogger* logger, IQHostContext* hostContext,
                                           CQSessionSystemLayer* layer)
    : m_logger(logger), m_layer(layer != nullptr ? layer : DefaultSessionSystemLayer())
{
    m_status = m_lock.Initialize();
    if (OrnFailed(m_status)) {
        return;
    }
    ORN_LOG_INFO(m_logger);
    if (hostContext == nullptr) {
        m_status = rc::BadArgument;
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    // Stored only together with its reference, so a non-null m_hostContext always means one
    // reference to give back in the destructor.
    hostContext->AddRef();
    m_hostContext = hostContext;
    m_status = CreateSubscriptionRegistry(nullptr, m_logger, &m_listeners);
    if (OrnFailed(m_status)) {
        m_listeners = nullptr;
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
    }
}

CQSessionUserTracker::~CQSessionUserTracker()
{
    // The subscription goes first, so that no event can reach the tracker once the session service
    // and the listener registry are released.
    ReleaseInterfacePtr(m_subscription);
    ReleaseInterfacePtr(m_sessionService);
    ReleaseInterfacePtr(m_hostContext);
    ReleaseInterfacePtr(m_listeners);
}

OrnCode CQSessionUserTracker::Start()
{
    ORN_LOG_INFO(m_logger);
    if (m_hostContext == nullptr) {
        return rc::Ok;
    }
    ReleaseInterfacePtr(m_sessionService);
    IOrnRefCounted* service = nullptr;
    const OrnCode queried = m_hostContext->QueryService(kIidQHostSessionService, &service);
    // A host without the service does not make Start fail: the error is logged and the search
    // below still runs once.
    if (OrnFailed(queried) || service == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{queried});
    } else {
        m_sessionService = static_cast<IQHostSessionService*>(service);
        ReleaseInterfacePtr(m_subscription);
        const OrnCode subscribed = m_sessionService->Subscribe(this, &m_subscription);
        if (OrnFailed(subscribed)) {
            m_subscription = nullptr;
            ORN_LOG_ERROR(m_logger, OrnLogResult{subscribed});
        }
    }
    // Searching after subscribing means a change during the search is not lost: its event waits
    // for the update lock and runs a fresh update afterwards.
    UpdateSessionUser(false);
    return rc::Ok;
}

OrnCode CQSessionUserTracker::Stop()
{
    ORN_LOG_INFO(m_logger);
    // The host's release waits for an event in flight.
    ReleaseInterfacePtr(m_subscription);
    return rc::Ok;
}

OrnCode CQSessionUserTracker::AddListener(IQSessionUserListener* listener, IQSubscription** token)
{
    ORN_LOG_INFO(m_logger);
    if (m_listeners == nullptr) {
        return rc::NotOpened;
    }
    // The pointer is stored as a plain integer and cast back in UpdateSessionUser. No reference is
    // taken, so the listener must live at least as long as its token.
    return m_listeners->Add(token, reinterpret_cast<std::uint64_t>(listener), 0);
}

OrnCode CQSessionUserTracker::GetUser(OrnWideString& out)
{
    ORN_LOG_VERBOSE(m_logger);
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    // Copied while the lock is held, because an update swaps the string's buffer.
    return out.AssignRange(m_userText.data(), m_userText.data() + m_userText.size());
}

bool CQSessionUserTracker::IsRemoteSession()
{
    ORN_LOG_VERBOSE(m_logger);
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(m_lock); // cannot fail on the initialised section
    return m_remoteSession != 0;
}

std::uint32_t CQSessionUserTracker::GetActiveConsoleSessionId()
{
    const std::uint32_t session = m_layer->GetActiveConsoleSessionId();
    ORN_LOG_TRACE(m_logger, session);
    return session;
}

void CQSessionUserTracker::OnSessionChange(std::uint32_t event, std::uint32_t sessionId)
{
    ORN_LOG_VERBOSE(m_logger, event, sessionId);
    switch (event) {
    case 1: // console connect
    case 5: // session logon
    case 8: // session unlock
        UpdateSessionUser(false);
        break;
    case 3: // remote connect
        UpdateSessionUser(true);
        break;
    // An event not listed here leaves the account and the flag as they are and calls no listener.
    default:
        break;
    }
}

void CQSessionUserTracker::UpdateSessionUser(bool remote)
{
    ORN_LOG_TRACE(m_logger, remote);
    // Held through the search and the listener calls, so results cannot overtake each other. If
    // event 3 arrives during the search for event 5, the listeners first hear the account with
    // remote false, then the same account with remote true.
    std::lock_guard<std::mutex> update(m_updateLock);
    std::u16string found;
    if (!remote) {
        found = FindUserWithRetry();
    }
    std::u16string user;
    {
        OrnCriticalSectionLock hold;
        const OrnCode locked = hold.Acquire(m_lock);
        if (OrnFailed(locked)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{locked});
            return;
        }
        m_remoteSession = remote ? 1 : 0;
        // A search that found nobody stores an empty text, so the previous user does not linger. A
        // remote connect must skip the swap, since found is empty then and would wipe the account.
        if (!remote) {
            m_userText.swap(found);
        }
        try {
            // The copy lets the listeners run without the data lock. If it fails, the new values
            // are already stored, but no listener is told.
            user = m_userText;
        } catch (const std::bad_alloc&) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            return;
        }
    }
    if (m_listeners == nullptr) {
        return;
    }
    IQSubscriptionSnapshot* snapshot = nullptr;
    const OrnCode built = m_listeners->Build(&snapshot);
    if (OrnFailed(built) || snapshot == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{built});
        return;
    }
    for (const auto& pair : snapshot->GetPairs()) {
        auto* listener = reinterpret_cast<IQSessionUserListener*>(pair.first);
        // The text belongs to this update's local copy, so a listener that needs it later must
        // copy it during the call.
        listener->OnSessionUserChanged(user.c_str(), remote);
    }
    snapshot->Release();
}

std::u16string CQSessionUserTracker::FindUserWithRetry()
{
    std::u16string account;
    for (std::uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        // Read again on each attempt, so a console that moves to another session during the wait
        // is followed.
        const std::uint32_t session = GetActiveConsoleSessionId();
        ORN_LOG_INFO(m_logger, session);
        account.clear();
        // Before Vista the first interactive user worked in session 0, so there the search goes
        // on.
        if (session == 0 && m_layer->IsWindowsVistaOrHigher()) {
            // Session 0 holds services only: no interactive user.
            return account;
        }
        if (FindSessionUser(session, attempt, account)) {
            return account;
        }
        ORN_LOG_TRACE(m_logger, session, attempt);
        // The pause follows the last attempt too: 30 failed attempts take at least 30 x 1000 ms,
        // or 30 seconds, before the empty text is returned.
        m_layer->Sleep(kAttemptPauseMs);
    }
    ORN_LOG_INFO(m_logger, kAttempts);
    account.clear();
    return account;
}

bool CQSessionUserTracker::FindSessionUser(std::uint32_t session, std::uint32_t attempt, std::u16string& account)
{
    ORN_LOG_TRACE(m_logger, session, attempt);
    std::vector<std::uint32_t> ids;
    const OrnCode listed = m_layer->ListProcesses(ids);
    // Counts as "not found", so FindUserWithRetry tries again after its pause.
    if (OrnFailed(listed)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{listed});
        return false;
    }
    const std::u16string shell = m_layer->DesktopShellName();
    for (const std::uint32_t id : ids) {
        if (id == 0) {
            continue;
        }
        std::u16string name;
        // A process may have ended since the list was taken; that is no reason to give up on the
        // others.
        if (OrnFailed(m_layer->GetProcessName(id, name))) {
            continue;
        }
        if (FileNamePart(name) != std::u16string_view(shell)) {
            continue;
        }
        std::uint32_t processSession = 0;
        // With several users logged on, each session has its own shell. If shells run in sessions
        // 1 and 2 and the console shows 2, the first one is passed over here.
        if (OrnFailed(m_layer->GetSessionIdForProcess(id, processSession)) || processSession != session) {
            continue;
        }
        std::u16string text;
        const OrnCode read = m_layer->GetProcessAccount(id, text);
        if (read == kCannotOpen) {
            continue;
        }
        if (OrnFailed(read)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{read}, id);
            continue;
        }
        // The caller's text changes only on success, and the first readable shell in list order
        // wins.
        account.swap(text);
        ORN_LOG_TRACE(m_logger, id, std::u16string_view(account));
        return true;
    }
    return false;
}
