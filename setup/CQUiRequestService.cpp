/*
 * Turns messages from the user interface into calls on the parts given to the constructor. Start
 * subscribes the ids this service owns, notifications before requests, and the handlers then log,
 * forward to the setup state, storage, hub or usage reporting, and fill the reply. The news check
 * does more work of its own: ReadNewsId fetches a number from the registry, and CheckNews compares
 * it with the one kept in a framework store, raising the stored number before it answers true.
 */
#include "setup/CQUiRequestService.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/machine/OrnRegistryKeyService.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/strings/OrnWideStringOutput.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"4D6EFC29-E382-4660-9F63-24000FABCFB7";

namespace {

constexpr std::uint32_t kLocalMachine = 0x80000002;
constexpr std::uint32_t kView64 = 2;
constexpr char16_t kNewsKey[] = u"Software\\Orn\\Qev";
constexpr char16_t kNewsId[] = u"NewsID";
constexpr std::u16string_view kNewsStore = u"qev_news";
constexpr std::u16string_view kVersionShown = u"version_shown";
constexpr OrnCode kNotStored = orncode::NoSuchValue;
constexpr OrnCode kNoStore = orncode::NoSuchItem;

OrnStringRefBase<char16_t> Ref(const OrnWideString& s)
{
    return {s.Data(), s.Length()};
}

// Lets a unique_ptr give a counted framework object back through Release instead of delete, so
// CheckNews drops its references on every return path.
template <class T>
struct FwRelease {
    void operator()(T* p) const
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};
template <class T>
using FwHeld = std::unique_ptr<T, FwRelease<T>>;

} // namespace

CQUiRequestService::CQUiRequestService(IQHostMessageEndpoint* endpoint, IQSetupStateService* setupState,
                                       IQMessageHub* hub, IQDataStorage* storage,
                                       IQUsageReportingService* usageReporting, IQCampaignCommands* campaignCommands,
                                       IQCloudApi* cloudApi, CQComponentLoader* loader, OrnLogger* logger)
    : CQMessageSink(endpoint, logger), m_setupState(setupState), m_hub(hub), m_storage(storage),
      m_usageReporting(usageReporting), m_campaignCommands(campaignCommands), m_cloudApi(cloudApi), m_loader(loader)
{
    // A missing part is only recorded here. Start returns this status before it subscribes
    // anything, so no subscribed handler meets a null part.
    if (endpoint == nullptr || setupState == nullptr || hub == nullptr || storage == nullptr ||
        usageReporting == nullptr || campaignCommands == nullptr || cloudApi == nullptr || loader == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQUiRequestService::~CQUiRequestService()
{
    // Covers an owner that lets go of the service without calling Stop.
    UnsubscribeAll();
}

OrnCode CQUiRequestService::Start()
{
    ORN_LOG_INFO(Logger());
    if (OrnFailed(m_status)) {
        return m_status;
    }
    OrnCode code = rc::Ok;
    // After the first failure the remaining ids of both loops are passed over, and code keeps that
    // first failure for the check below.
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::UiRequestService, QevMessageKind::Notification>) {
        if (OrnSucceeded(code)) {
            code = SubscribeNotification(id);
        }
    }
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::UiRequestService, QevMessageKind::Request>) {
        if (OrnSucceeded(code)) {
            code = SubscribeRequest(id);
        }
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        (void)Stop(); // undoes the subscriptions; the start's failure is the one to report
        return code;
    }
    return rc::Ok;
}

OrnCode CQUiRequestService::Stop()
{
    ORN_LOG_INFO(Logger());
    UnsubscribeAll();
    return rc::Ok;
}

OrnCode CQUiRequestService::OnNotify11401(const CQMsgPayloadEmpty&, const GUID&)
{
    ORN_LOG_VERBOSE(Logger(), 11401u);
    const OrnCode code = m_setupState->RequestNotification();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}

// Shared by 12402 and 12403, which differ only in the id they log: the request's bytes are wrapped
// in a stream and applied to the storage in a single call.
OrnCode CQUiRequestService::ImportRecord(const CQMsgPayloadBlob& request)
{
    OrnMemoryStream stream(request.block.Data(), request.block.Size());
    const OrnCode code = m_storage->ApplyStream(&stream, OrnStringRefBase<char16_t>{}, nullptr);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
    }
    return code;
}

OrnCode CQUiRequestService::OnRequest12402(const CQMsgPayloadBlob& request, const GUID&, CQMsgPayloadEmpty&)
{
    ORN_LOG_VERBOSE(Logger(), 12402u, request.block.Size());
    return ImportRecord(request);
}

OrnCode CQUiRequestService::OnRequest12403(const CQMsgPayloadBlob& request, const GUID&, CQMsgPayloadEmpty&)
{
    ORN_LOG_VERBOSE(Logger(), 12403u, request.block.Size());
    return ImportRecord(request);
}

OrnCode CQUiRequestService::OnRequest12401(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBlob& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12401u);
    OrnMemoryStream stream;
    OrnCode code = m_storage->ExportAppData(&stream, OrnStringRefBase<char16_t>{});
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    // Writing the export moved the stream's position forward. Without going back to the start, the
    // copy into the reply would begin behind the data.
    code = stream.Seek(0, kOrnSeekBegin);
    if (OrnSucceeded(code)) {
        code = PumpStreamToSink(reply.block, stream);
    }
    return code;
}

OrnCode CQUiRequestService::OnRequest12404(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadStringResult& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12404u);
    OrnWideString id;
    const OrnCode code = m_usageReporting->GetMachineId(id);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        (void)reply.text.SetLength(0); // emptying uses the inline units: it cannot fail
        return code;
    }
    return reply.text.Assign(id);
}

OrnCode CQUiRequestService::OnSetLocalValueRequest(const CQMsgPayloadScopedValue& request, const GUID&,
                                                   CQMsgPayloadEmpty&)
{
    // Names and lengths only: the value may carry anything the UI passes on.
    ORN_LOG_VERBOSE(Logger(), 12417u, request.scope.View(), request.name.View(), request.value.Length());
    // Only the scope "local" is posted to the hub. Another one, such as "Local" (the comparison is
    // case-sensitive), is logged and answered with Ok without reaching the hub.
    if (request.scope.View() != u"local") {
        ORN_LOG_WARNING(Logger(), request.scope.View());
        return rc::Ok;
    }
    const OrnCode code = m_hub->Post(Ref(request.name), Ref(request.value));
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code}, request.name.View());
    }
    return code;
}

OrnCode CQUiRequestService::OnRequest12421(const CQMsgPayloadStringPair& request, const GUID&,
                                           CQMsgPayloadStringPair& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12421u, request.first.View(), request.second.Length());
    // The endpoint's answer goes into locals first, so a failing call leaves the reply untouched.
    OrnWideString first;
    OrnWideString second;
    OrnWideStringOutput firstOut(first);
    OrnWideStringOutput secondOut(second);
    OrnCode code = m_hub->Call(Ref(request.first), Ref(request.second), &firstOut, &secondOut);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code}, request.first.View(), request.second.Length());
        return code;
    }
    code = reply.first.Assign(first);
    if (OrnSucceeded(code)) {
        code = reply.second.Assign(second);
    }
    return code;
}

OrnCode CQUiRequestService::OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply)
{
    ORN_LOG_VERBOSE(Logger(), 12426u);
    bool show = false;
    const OrnCode code = CheckNews(show);
    // The flag is written only for a completed check; on failure the reply keeps its value and the
    // code tells the caller.
    if (OrnSucceeded(code)) {
        reply.flag = show;
    }
    return code;
}

OrnCode CQUiRequestService::CreateRegistryKey(std::unique_ptr<IOrnRegistryKey>& out)
{
    // The non-throwing new turns a lack of memory into a null pointer, which is reported as a code
    // like the other failures here.
    out.reset(new (std::nothrow) OrnRegistryKeyService());
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQUiRequestService::ReadNewsId(bool& present, std::uint32_t& newsId)
{
    present = false;
    std::unique_ptr<IOrnRegistryKey> key;
    OrnCode code = CreateRegistryKey(key);
    if (OrnSucceeded(code)) {
        code = key->Open(kLocalMachine);
    }
    // The view has to be set before the key is opened, because it decides which registry tree is
    // searched. On 64-bit Windows a 32-bit process would otherwise be redirected to the 32-bit
    // copy of the Software key.
    if (OrnSucceeded(code) && key->IsWow64ViewModeSupported()) {
        code = key->SetViewMode(kView64);
    }
    if (OrnSucceeded(code)) {
        code = key->OpenKeyIfExists(OrnWideStringRef::FromCString(kNewsKey));
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    // A missing value is an ordinary answer, not a failure: present stays false with Ok, and
    // CheckNews then reports nothing to show.
    if (!key->ValueExists(OrnWideStringRef::FromCString(kNewsId))) {
        ORN_LOG_INFO(Logger());
        return rc::Ok;
    }
    ORN_RETURN_IF_FAILED_LOG(Logger(), key->GetDWordValue(newsId, OrnWideStringRef::FromCString(kNewsId)));
    ORN_LOG_INFO(Logger(), newsId);
    ORN_RETURN_IF_FAILED(key->CloseKey());
    // Set last, so that a failing read or close never returns with present true.
    present = true;
    return rc::Ok;
}

OrnCode CQUiRequestService::CheckNews(bool& show)
{
    show = false;
    // One check at a time: the read and the write of "version_shown" belong
    // together.
    std::lock_guard<std::mutex> serial(m_newsLock);
    bool present = false;
    std::uint32_t newsId = 0;
    OrnCode code = ReadNewsId(present, newsId);
    // Without a number there is nothing to compare, so the framework module and its store are not
    // opened at all.
    if (OrnFailed(code) || !present) {
        return code;
    }
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule0E};
    void* object = nullptr;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_loader->CreateObject(kBaseModule, &object));
    // The three holders are destroyed in reverse order on return: the store, then its manager,
    // then the module they were obtained through.
    FwHeld<IOrnBaseModule> module(static_cast<IOrnBaseModule*>(object));
    void* managerObject = nullptr;
    ORN_RETURN_IF_FAILED_LOG(Logger(), module->RequestStoreManager(OrnBaseServiceRequest{&managerObject, 1}));
    FwHeld<IOrnBaseStoreManager> manager(static_cast<IOrnBaseStoreManager*>(managerObject));
    IOrnBaseValueStore* rawStore = nullptr;
    ORN_RETURN_IF_FAILED_LOG(Logger(), manager->OpenStore(kNewsStore, 2, &rawStore));
    FwHeld<IOrnBaseValueStore> store(rawStore);
    std::uint32_t shown = 0;
    code = store->GetDword(kVersionShown, &shown);
    // A store or value that does not exist yet counts as 0, so the first number above 0 is news.
    // With NewsID 3 and nothing stored, 3 > 0 writes 3 and answers true; the next check finds 3 >
    // 3 false. A NewsID of 0 is never shown.
    if (code == kNotStored || code == kNoStore) {
        shown = 0;
    } else if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    ORN_LOG_INFO(Logger(), shown);
    // The number is stored before show becomes true. If the write fails, the caller gets the
    // failure with show still false, and the next check compares the same number again. A NewsID
    // lower than the stored one writes nothing, so the stored number never goes down here.
    if (newsId > shown) {
        ORN_RETURN_IF_FAILED_LOG(Logger(), store->SetDword(kVersionShown, newsId));
    }
    show = newsId > shown;
    ORN_LOG_INFO(Logger(), show);
    return rc::Ok;
}
