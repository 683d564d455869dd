/*
 * Answers host messages by calling the storage, the message hub, the cloud API and the setup
 * actions, and copies their output into the replies. Start builds the tree reader, then subscribes
 * to the messages and channel events, and notifies the hub last. RegisterEndpoint ties a name to
 * the connection that asked for it, and OwnedBy checks that tie before a data notification is
 * applied. The ties live in m_owners under m_namesLock and are dropped when their connection goes.
 */
#include "setup/CQInstallerModeService.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/strings/OrnWideStringOutput.h"
#include "messaging/HostMessageIds.h"

#include <cstring>
#include <new>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"5C267C22-0FC5-4CEE-8FDA-EA19130CEFCB";

namespace {

// Compared exactly, including case; an update under this name also wakes the action handlers.
constexpr std::u16string_view kInstaller = u"installer";

std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), static_cast<std::size_t>(s.Length()));
}

// The result points into the string, which must therefore outlive the call it is passed to.
OrnStringRefBase<char16_t> Ref(const std::u16string& s)
{
    return {s.data(), s.size()};
}

// A GUID is 16 bytes without padding, so comparing the raw bytes compares the values.
bool SameConnection(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The whole of `source`, from its start, into the reply's stream.
OrnCode CopyToReply(OrnMemoryStream& reply, IOrnStream& source)
{
    // A stream that has just been written need not stand at its beginning, so the position is
    // reset before pumping.
    ORN_RETURN_IF_FAILED(source.Seek(0, kOrnSeekBegin));
    return PumpStreamToSink(reply, source);
}

} // namespace

CQInstallerModeService::CQInstallerModeService(IQHostMessageEndpoint* endpoint, OrnLogger* logger,
                                               IQDataStorage* storage, IQMessageHub* hub,
                                               IQInstallerModeActions* setupActions, IQCloudApi* cloudApi)
    : CQMessageSink(endpoint, logger), m_storage(storage), m_hub(hub), m_cloudApi(cloudApi),
      m_setupActions(setupActions)
{
    // The constructor can only record the error; Start returns it before any of these pointers is
    // used. The logger is not checked.
    if (endpoint == nullptr || storage == nullptr || hub == nullptr || setupActions == nullptr ||
        cloudApi == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQInstallerModeService::~CQInstallerModeService()
{
    // Repeats the work of Stop for a service destroyed without it. The tree reader goes last,
    // because a request handler may use it as long as the subscriptions stand.
    ReleaseInterfacePtr(m_channelEvents);
    UnsubscribeAll();
    ReleaseInterfacePtr(m_treeReader);
}

OrnCode CQInstallerModeService::Start()
{
    ORN_LOG_INFO(Logger());
    if (OrnFailed(m_status)) {
        return m_status;
    }
    CQDataTreeReader* reader = new (std::nothrow) CQDataTreeReader(m_storage->GetDocStore());
    // Running out of memory and a failed construction share one error path, which is why the
    // release there must cope with null.
    OrnCode code = reader == nullptr ? rc::OutOfMemory : reader->ConstructionStatus();
    if (OrnFailed(code)) {
        ReleaseIfSet(reader);
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    // The old reader is given up only now that its replacement is known to work, so a failed
    // restart keeps the earlier one.
    ReleaseInterfacePtr(m_treeReader);
    m_treeReader = reader;

    // The ids are selected by owner and kind, not listed here. If one subscription fails, the
    // earlier ones remain until Stop or the destructor removes them.
    for (std::uint32_t id :
         kQevOwnedIds<QevMessageOwner::InstallerModeService, QevMessageKind::Notification>) {
        code = SubscribeNotification(id);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), id, OrnLogResult{code});
            return code;
        }
    }
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::InstallerModeService, QevMessageKind::Request>) {
        code = SubscribeRequest(id);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), id, OrnLogResult{code});
            return code;
        }
    }
    // A non-null pointer marks an existing subscription, so a second Start does not subscribe
    // twice.
    if (m_channelEvents == nullptr) {
        code = Endpoint()->SubscribeChannelEvents(this, &m_channelEvents);
        if (OrnFailed(code)) {
            // Clearing the pointer keeps the destructor from releasing a leftover value and lets a
            // later Start try again.
            m_channelEvents = nullptr;
            ORN_LOG_ERROR(Logger(), OrnLogResult{code});
            return code;
        }
    }
    // Comes last, when the subscriptions are in place, so that messages sent in response find
    // their handlers.
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_hub->NotifyInstaller());
    return rc::Ok;
}

OrnCode CQInstallerModeService::Stop()
{
    ORN_LOG_INFO(Logger());
    // The tree reader and the name records are kept; the next Start replaces the reader, otherwise
    // the destructor releases it.
    UnsubscribeAll();
    ReleaseInterfacePtr(m_channelEvents);
    return rc::Ok;
}

OrnCode CQInstallerModeService::OnChannelEvent(const GUID* connection, std::uint32_t kind)
{
    if (connection == nullptr || kind != kQevChannelEventConnectionGone) {
        return rc::Ok;
    }
    std::lock_guard<std::mutex> guard(m_namesLock);
    // One connection can own several names, so the whole map is walked: if X owns two names and Y
    // one, losing X leaves only Y's. The dropped names can then be registered by another
    // connection.
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        it = SameConnection(it->second, *connection) ? m_owners.erase(it) : std::next(it);
    }
    return rc::Ok;
}

bool CQInstallerModeService::OwnedBy(const std::u16string& name, const GUID& sender)
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    const auto it = m_owners.find(name);
    // A name nobody has registered is owned by no one, so the answer is false for every sender.
    return it != m_owners.end() && SameConnection(it->second, sender);
}

OrnCode CQInstallerModeService::RegisterEndpoint(const std::u16string& name, const GUID& sender)
{
    // The lock is held across the hub call too. Of two connections asking for the same name at
    // once, the second then finds the first one's record and is refused.
    std::lock_guard<std::mutex> guard(m_namesLock);
    const auto it = m_owners.find(name);
    // The owner itself may register again; the hub is then called again and the record stays as it
    // is.
    if (it != m_owners.end() && !SameConnection(it->second, sender)) {
        ORN_LOG_ERROR(Logger(), std::u16string_view(name), OrnLogResult{kNameTaken});
        return kNameTaken;
    }
    // The hub goes first, so a refusal there leaves no ownership record behind.
    const OrnCode code = m_hub->Register(Ref(name), &sender);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), std::u16string_view(name), OrnLogResult{code});
        return code;
    }
    if (it == m_owners.end()) {
        try {
            m_owners.emplace(name, sender);
        } catch (const std::bad_alloc&) {
            // The hub has the name; without the record another connection
            // could take it over, so it goes again.
            m_hub->Unregister(Ref(name));
            return rc::OutOfMemory;
        }
    }
    return rc::Ok;
}

OrnCode CQInstallerModeService::NotifyIfInstaller(const std::u16string& name)
{
    // Other names succeed with nothing to do, so callers can pass any name.
    if (name != kInstaller) {
        return rc::Ok;
    }
    const OrnCode code = m_hub->WakeActionHandlers();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}

OrnCode CQInstallerModeService::OnNotify11201(const CQMsgPayloadStringBlob& record, const GUID& sender)
{
    const std::u16string name = Text(record.text);
    ORN_LOG_VERBOSE(Logger(), 11201u, std::u16string_view(name), record.block.Size());
    // The sender must have registered the name before, by request 12204 or 12206. An unregistered
    // name is refused with the same code as one owned by another connection.
    if (!OwnedBy(name, sender)) {
        ORN_LOG_ERROR(Logger(), std::u16string_view(name), OrnLogResult{kNameTaken});
        return kNameTaken;
    }
    OrnMemoryStream stream(record.block.Data(), record.block.Size());
    // A notification has no reply, hence the null output stream.
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_storage->ApplyStream(&stream, Ref(name), nullptr));
    // Waking follows the update, so handlers that react at once find the new data in the storage.
    const OrnCode notified = NotifyIfInstaller(name);
    return OrnFailed(notified) ? notified : rc::Ok;
}

OrnCode CQInstallerModeService::OnNotify11202(const CQMsgPayloadEmpty&, const GUID&)
{
    ORN_LOG_VERBOSE(Logger(), 11202u);
    const OrnCode code = m_hub->NotifyActionHandlers();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}

OrnCode CQInstallerModeService::OnNotify11203(const CQMsgPayloadString& record, const GUID&)
{
    const std::u16string name = Text(record.text);
    ORN_LOG_VERBOSE(Logger(), 11203u, std::u16string_view(name));
    const OrnCode code = m_hub->Unregister(Ref(name));
    if (OrnFailed(code)) {
        ORN_LOG_INFO(Logger(), std::u16string_view(name), OrnLogResult{code});
    }
    return code;
}

// Shared by requests 12201 and 12202, which differ only in the cloud call and the logged id.
OrnCode CQInstallerModeService::RelayAppActions(bool start, const CQMsgPayloadStringPair& request,
                                                CQMsgPayloadBlob& reply)
{
    // Only the lengths of the two strings are logged, not their contents.
    ORN_LOG_VERBOSE(Logger(), start ? 12201u : 12202u, request.first.Length(), request.second.Length());
    OrnMemoryStream stream;
    const OrnCode called = start ? m_cloudApi->StartAppActions(request.first.Data(), request.second.Data(), &stream)
                                 : m_cloudApi->ReportAppActionResults(request.first.Data(), request.second.Data(),
                                                                      &stream);
    // A failed call does not return yet: whatever it wrote to the stream still goes into the
    // reply, and its code is returned at the end.
    if (OrnFailed(called)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{called});
    }
    // A failed copy ends the request with the copy's own code, even when the cloud call had failed
    // with another.
    ORN_RETURN_IF_FAILED_LOG(Logger(), CopyToReply(reply.block, stream));
    return called;
}

OrnCode CQInstallerModeService::OnStartActionsRequest(const CQMsgPayloadStringPair& request, const GUID&,
                                                      CQMsgPayloadBlob& reply)
{
    return RelayAppActions(true, request, reply);
}

OrnCode CQInstallerModeService::OnReportResultsRequest(const CQMsgPayloadStringPair& request, const GUID&,
                                                       CQMsgPayloadBlob& reply)
{
    return RelayAppActions(false, request, reply);
}

OrnCode CQInstallerModeService::OnRequest12203(const CQMsgPayloadString& request, const GUID&,
                                               CQMsgPayloadString& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12203u, request.text.Length());
    // The answer is collected in a local string, so text written before a failure never reaches
    // the reply.
    OrnWideString answer;
    OrnWideStringOutput output(answer);
    const OrnCode code = m_setupActions->HandleActions(request.text.View(), output);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        (void)reply.text.SetLength(0); // emptying uses the inline units: it cannot fail
        return code;
    }
    const OrnCode assigned = reply.text.Assign(answer);
    if (OrnFailed(assigned)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{assigned});
    }
    return assigned;
}

OrnCode CQInstallerModeService::OnRequest12204(const CQMsgPayloadString& request, const GUID& sender,
                                               CQMsgPayloadEmpty&)
{
    const std::u16string name = Text(request.text);
    ORN_LOG_VERBOSE(Logger(), 12204u, std::u16string_view(name));
    return RegisterEndpoint(name, sender);
}

OrnCode CQInstallerModeService::OnRequest12205(const CQMsgPayloadString& request, const GUID&,
                                               CQMsgPayloadBlob& reply)
{
    const std::u16string name = Text(request.text);
    ORN_LOG_VERBOSE(Logger(), 12205u, std::u16string_view(name));
    OrnMemoryStream stream;
    // The export goes to a local stream first, so a failed export returns with the reply
    // untouched.
    OrnCode code = m_storage->ExportAppData(&stream, Ref(name));
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    code = CopyToReply(reply.block, stream);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}

OrnCode CQInstallerModeService::OnRequest12206(const CQMsgPayloadStringBlob& request, const GUID& sender,
                                               CQMsgPayloadBlob& reply)
{
    const std::u16string name = Text(request.text);
    ORN_LOG_VERBOSE(Logger(), 12206u, std::u16string_view(name), request.block.Size());
    // Registration doubles as the ownership check: if another connection holds the name, the
    // request ends before any data is applied. The name stays registered even when applying the
    // data fails afterwards.
    OrnCode code = RegisterEndpoint(name, sender);
    if (OrnFailed(code)) {
        return code;
    }
    OrnMemoryStream in(request.block.Data(), request.block.Size());
    OrnMemoryStream out;
    const OrnCode applied = m_storage->ApplyStream(&in, Ref(name), &out);
    if (OrnFailed(applied)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{applied});
        // Whatever reply record was written goes back with the failure.
        const OrnCode copied = CopyToReply(reply.block, out);
        if (OrnFailed(copied)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{copied});
        }
        // The storage's code is returned even if the copy failed as well; that second failure is
        // only logged.
        return applied;
    }
    ORN_RETURN_IF_FAILED_LOG(Logger(), CopyToReply(reply.block, out));
    // By now the data is applied and the reply filled, so a failed wake changes the returned code
    // but undoes neither.
    code = NotifyIfInstaller(name);
    return OrnFailed(code) ? code : rc::Ok;
}

OrnCode CQInstallerModeService::OnGetManagementModeRequest(const CQMsgPayloadEmpty&, const GUID&,
                                                           CQMsgPayloadString& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12207u);
    // The reader exists only after a Start that got as far as creating it; until then the mode
    // cannot be told.
    if (m_treeReader == nullptr) {
        return rc::NotOpened;
    }
    bool admin = false;
    bool linked = false;
    OrnCode code = m_treeReader->GetLinkState(admin, linked);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    // Admin takes precedence: with both flags set the answer is "admin", with only linked set
    // "managed", and with neither "none".
    const char16_t* mode = admin ? u"admin" : linked ? u"managed" : u"none";
    // The end of the range excludes the terminator, so "none" assigns exactly 4 units.
    code = reply.text.AssignRange(mode, mode + std::char_traits<char16_t>::length(mode));
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}
