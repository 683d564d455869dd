/*
 * Maps names to connection ids under a mutex and forwards three kinds of call to the host peer
 * proxy. A forwarding call first requires its name to be registered, then requires a proxy, and
 * only then calls it. The name acts as a gate: neither it nor the connection id reaches the proxy.
 * The map lock is released before the proxy is called, so a slow peer does not block the registry,
 * but the name may be unregistered while the call runs.
 */
#include "base/components/OrnNamedObjectRegistry.h"

#include "base/log/OrnLog.h"

#include <new>

namespace {
constexpr char16_t kOrnLogFileId[] = u"{6E0C7A51-3F2B-4C1D-9A8E-5B4D2C1F0A11}";
}

// A null proxy is accepted: registration and lookup work without it, and the forwarding calls
// answer rc::Absent.
OrnNamedObjectRegistry::OrnNamedObjectRegistry(IQHostPeerProxy* peerProxy, OrnLogger* logger)
    : m_peerProxy(peerProxy), m_logger(logger)
{
}

OrnCode OrnNamedObjectRegistry::Register(std::u16string_view name, const OrnConnectionId* connection)
{
    ORN_LOG_VERBOSE(m_logger, name);
    if (connection == nullptr) {
        return rc::BadArgument;
    }
    try {
        std::lock_guard<std::mutex> guard(m_lock);
        // emplace does not overwrite: registering a name twice keeps the first connection id and
        // answers rc::AlreadyPresent. To change an id, unregister the name first.
        const bool inserted = m_entries.emplace(std::u16string(name), *connection).second;
        return inserted ? rc::Ok : rc::AlreadyPresent;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode OrnNamedObjectRegistry::Unregister(std::u16string_view name)
{
    ORN_LOG_VERBOSE(m_logger, name);
    std::size_t erased;
    {
        // The inner scope ends the lock before the warning below is logged.
        std::lock_guard<std::mutex> guard(m_lock);
        erased = m_entries.erase(std::u16string(name));
    }
    if (erased == 0) {
        ORN_LOG_WARNING(m_logger, name, OrnLogResult{rc::NameNotFound});
        return rc::NameNotFound;
    }
    return rc::Ok;
}

OrnCode OrnNamedObjectRegistry::Lookup(std::u16string_view name, OrnConnectionId* connection)
{
    if (connection == nullptr) {
        return rc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_entries.find(std::u16string(name));
    if (it == m_entries.end()) {
        // An unknown name leaves an all-zero id in the output, not the caller's earlier value.
        connection->fill(0);
        return rc::NameNotFound;
    }
    *connection = it->second;
    return rc::Ok;
}

// Puts the error logging for failed lookups in one place for the three forwarding calls; Lookup
// itself logs nothing.
OrnCode OrnNamedObjectRegistry::LookupForForward(std::u16string_view name)
{
    // The id is looked up but not needed: the proxy addresses peer 100.
    OrnConnectionId connection{};
    const OrnCode code = Lookup(name, &connection);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
    }
    return code;
}

OrnCode OrnNamedObjectRegistry::Notify(std::u16string_view name)
{
    ORN_LOG_VERBOSE(m_logger, name);
    OrnCode code = LookupForForward(name);
    if (OrnFailed(code)) {
        return code;
    }
    // Checked after the lookup, so an unregistered name answers rc::NameNotFound even when there
    // is no proxy.
    if (m_peerProxy == nullptr) {
        return rc::Absent;
    }
    code = m_peerProxy->NotifyPeer();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode OrnNamedObjectRegistry::SubmitBlob(std::u16string_view name, IOrnStream* stream)
{
    ORN_LOG_VERBOSE(m_logger, name);
    OrnCode code = LookupForForward(name);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_peerProxy == nullptr) {
        return rc::Absent;
    }
    code = m_peerProxy->SubmitBlob(stream);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode OrnNamedObjectRegistry::QueryTaskStatus(std::u16string_view name, const char16_t* text,
                                                std::u16string* reply)
{
    // The empty text replaces a null `text` for the log only; the proxy below receives the pointer
    // as it came.
    ORN_LOG_VERBOSE(m_logger, name, text != nullptr ? text : u"");
    OrnCode code = LookupForForward(name);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_peerProxy == nullptr) {
        return rc::Absent;
    }
    code = m_peerProxy->QueryTaskStatus(text, reply);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CreateNamedObjectRegistry(IQHostPeerProxy* peerProxy, OrnLogger* logger, OrnNamedObjectRegistry** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    auto* registry = new (std::nothrow) OrnNamedObjectRegistry(peerProxy, logger);
    if (registry == nullptr) {
        return rc::OutOfMemory;
    }
    // Construction can fail without throwing, so the status is checked before the object is handed
    // out. On failure it is given up through Release, and `*out` stays null.
    const OrnCode status = registry->Status();
    if (OrnFailed(status)) {
        registry->Release();
        return status;
    }
    *out = registry;
    return rc::Ok;
}
