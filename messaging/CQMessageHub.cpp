/*
 * Sends to names by way of a map from name to connection id, guarded by m_lock, and calls local
 * subscribers held in two registries. Register fills the map and tells the triggers of a new name;
 * Lookup copies an id out, and Post, Send, SendBlob and Call work with that copy after the lock is
 * released. Subscribers are called from a snapshot of their registry, also outside the lock. The
 * constructor leaves its result in m_status, which must be Ok before other methods are used,
 * because they rely on the lock, the sender and the registries being there.
 */
#include "messaging/CQMessageHub.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <cstring>
#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{5E9D1B47-C620-4F8A-93B5-0A7C3E2D6F18}";

// Names and texts come as (pointer, length) pairs where a length of all ones
// means "up to the zero": FromPointer measures those before they are viewed.
namespace {

constexpr std::u16string_view kInstallerName = u"installer";

// The key is built from a half-open range, so a closing zero is not part of it: u"abc" gives data
// up to data + 3. An empty name skips the assignment and returns Ok, which leaves the caller's new
// key empty, and it is then stored and found like other names.
OrnCode MakeKey(OrnStringRefBase<char16_t> name, OrnWideString& key)
{
    const std::u16string_view view = OrnWideStringRef::FromPointer(name.data, name.length).View();
    return view.empty() ? rc::Ok : key.AssignRange(view.data(), view.data() + view.size());
}

} // namespace

CQMessageHub::CQMessageHub(IQHostBroadcastProxy* sender, OrnLogger* logger, CQMessageHubFactory* factory)
    : m_logger(logger), m_sender(sender), m_factory(factory)
{
    m_status = m_lock.Initialize();
    if (OrnFailed(m_status)) {
        return;
    }
    // Tested before the registries are made because m_factory is called next. A return from here
    // or from a failure below leaves the registries not yet made at their null defaults.
    if (m_sender == nullptr || m_factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = m_factory->CreateActionTriggerRegistry(&m_actionTriggers, nullptr, m_logger);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    m_status = m_factory->CreateActionHandlerRegistry(&m_actionHandlers, nullptr, m_logger);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
    }
}

// The hub owns only the two registries. The sender, logger and factory are kept as plain pointers
// without a count, so they must outlive it.
CQMessageHub::~CQMessageHub()
{
    ReleaseInterfacePtr(m_actionTriggers);
    ReleaseInterfacePtr(m_actionHandlers);
}

OrnCode CQMessageHub::Create(IQHostBroadcastProxy* sender, OrnLogger* logger, CQMessageHub** out)
{
    return CQCreateComponent<CQMessageHub>(out, sender, logger, GetMessageHubFactory());
}

OrnCode CQMessageHub::SubscribeActionHandler(IQHubActionHandler* subscriber, IQSubscription** handle)
{
    // The registry holds the pointer as an integer, and ForEachActionHandler casts pair.first back
    // to IQHubActionHandler. Both casts must name the same type, or calls would go through the
    // wrong interface. The second value, 0, is not read by the hub.
    return m_actionHandlers->Add(handle, reinterpret_cast<std::uintptr_t>(subscriber), 0);
}

OrnCode CQMessageHub::SubscribeActionsTrigger(IQAppActionsTrigger* subscriber, IQSubscription** handle)
{
    return m_actionTriggers->Add(handle, reinterpret_cast<std::uintptr_t>(subscriber), 0);
}

OrnCode CQMessageHub::Register(OrnStringRefBase<char16_t> name, const GUID* connection)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View());
    if (connection == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    {
        OrnCriticalSectionLock lock;
        OrnCode code = lock.Acquire(m_lock);
        if (OrnFailed(code)) {
            return code;
        }
        OrnWideString key;
        ORN_RETURN_IF_FAILED(MakeKey(name, key));
        // A name already present gets the new connection in place and returns here, so the
        // triggers run only when a name is first added or comes back after Unregister.
        if (auto* node = m_endpoints.Find(key)) {
            ORN_LOG_TRACE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View());
            node->value = *connection;
            return rc::Ok;
        }
        GUID value = *connection;
        code = m_endpoints.Insert(key, value, nullptr, nullptr);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                          OrnLogResult{code});
            return code;
        }
    }
    // The triggers are told after the hub's lock is left, so that a trigger
    // that sends through the hub cannot deadlock against another thread.
    IQSubscriptionSnapshot* snapshot = nullptr;
    // The entry is stored by now, so a failure returned from here leaves the name registered.
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_actionTriggers->Build(&snapshot));
    for (const OrnU64Pair& pair : snapshot->GetPairs()) {
        (void)reinterpret_cast<IQAppActionsTrigger*>(pair.first)->TriggerAppActions(name);
    }
    snapshot->Release();
    return rc::Ok;
}

OrnCode CQMessageHub::Unregister(OrnStringRefBase<char16_t> name)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View());
    OrnCriticalSectionLock lock;
    OrnCode code = lock.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    OrnWideString key;
    ORN_RETURN_IF_FAILED(MakeKey(name, key));
    // Looked up first so that an absent name gives a warning and NameNotFound. The triggers are
    // not told of a removal.
    if (m_endpoints.Find(key) == nullptr) {
        ORN_LOG_WARNING(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                        OrnLogResult{rc::NameNotFound});
        return rc::NameNotFound;
    }
    return m_endpoints.Erase(key);
}

// The id is copied out under the lock, so callers can send without holding it, and a later
// Register or Unregister does not change their copy. On failure the output is left as it was.
OrnCode CQMessageHub::Lookup(OrnStringRefBase<char16_t> name, GUID* connection)
{
    OrnCriticalSectionLock lock;
    OrnCode code = lock.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    OrnWideString key;
    ORN_RETURN_IF_FAILED(MakeKey(name, key));
    const auto* node = m_endpoints.Find(key);
    if (node == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                      OrnLogResult{rc::BadArgument});
        return rc::HubNameNotRegistered;
    }
    *connection = node->value;
    return rc::Ok;
}

// Handlers run from the snapshot with m_lock not taken here, so they can call back into the hub.
// The result is Ok even when handlers fail; only a failed Build is returned.
template <class F>
OrnCode CQMessageHub::ForEachActionHandler(F call)
{
    IQSubscriptionSnapshot* snapshot = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_actionHandlers->Build(&snapshot));
    for (const OrnU64Pair& pair : snapshot->GetPairs()) {
        (void)call(*reinterpret_cast<IQHubActionHandler*>(pair.first));
    }
    snapshot->Release();
    return rc::Ok;
}

OrnCode CQMessageHub::NotifyActionHandlers()
{
    ORN_LOG_VERBOSE(m_logger);
    return ForEachActionHandler([](IQHubActionHandler& h) { return h.OnNotify(); });
}

OrnCode CQMessageHub::WakeActionHandlers()
{
    ORN_LOG_VERBOSE(m_logger);
    return ForEachActionHandler([](IQHubActionHandler& h) { return h.OnWake(); });
}

OrnCode CQMessageHub::Post(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                    OrnWideStringRef::FromPointer(text.data, text.length).View());
    GUID connection{};
    // Lookup comes before the installer test, so "installer" must be registered too, although its
    // connection id is then not used. Without an entry, Post returns HubNameNotRegistered and no
    // handler runs.
    OrnCode code = Lookup(name, &connection);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // Compared unit by unit, case-sensitive: "Installer" is an ordinary name.
    if (OrnWideStringRef::FromPointer(name.data, name.length).View() == kInstallerName) {
        return ForEachActionHandler([&](IQHubActionHandler& h) { return h.OnInstallerMessage(text); });
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_sender->BroadcastText(text, &connection));
    return rc::Ok;
}

// The id lives in this frame, so the pointer given to send is valid only until send returns. A
// failed Lookup skips send and falls through to the shared error branch.
template <class F>
OrnCode CQMessageHub::SendToName(OrnStringRefBase<char16_t> name, F send)
{
    GUID connection{};
    OrnCode code = Lookup(name, &connection);
    if (OrnSucceeded(code)) {
        code = send(static_cast<const GUID*>(&connection));
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQMessageHub::Send(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                    OrnWideStringRef::FromPointer(text.data, text.length).View());
    return SendToName(name, [&](const GUID* connection) { return m_sender->RequestText(text, connection); });
}

OrnCode CQMessageHub::SendBlob(OrnStringRefBase<char16_t> name, IOrnStream* blob)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View());
    return SendToName(name, [&](const GUID* connection) { return m_sender->BroadcastBlob(blob, connection); });
}

OrnCode CQMessageHub::Call(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text,
                           IOrnString* outFirst, IOrnString* outSecond)
{
    ORN_LOG_VERBOSE(m_logger, OrnWideStringRef::FromPointer(name.data, name.length).View(),
                    OrnWideStringRef::FromPointer(text.data, text.length).View());
    // The name does two jobs here: it selects the connection and also travels in the request
    // beside the text.
    return SendToName(name, [&](const GUID* connection) {
        return m_sender->RequestStringPair(name, text, outFirst, outSecond, connection);
    });
}

// Needs no name and does no Lookup, so unlike a Post to "installer" it does not depend on a
// registration.
OrnCode CQMessageHub::NotifyInstaller()
{
    ORN_LOG_VERBOSE(m_logger);
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_sender->NotifyPeer200());
    return rc::Ok;
}
