/*
 * Publishes a restart flag into the local storage, driven by what the framework's notification
 * service lists. The constructor obtains the base module and then the service from it, and keeps a
 * failure as the status that Start hands back. Start and the change callback share one path:
 * ListedRestartNeeded collects the listing through a CQStringPairListSink and looks for the setup
 * item, then PublishRestartNeeded builds a patch with the answer and applies it to the storage.
 * Start subscribes only after its first publication, and Stop or the destructor ends the
 * subscription.
 */
#include "setup/CQSetupStateWatcher.h"

#include "base/components/CQComponentLoader.h"
#include "base/containers/OrnVector.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "base/strings/StringPair.h"
#include "setup/CQStringPairListSink.h"

#include <memory>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"7E499CB5-1191-469B-B425-A8BF00DD11F6";

namespace {

constexpr std::u16string_view kSetupItem = u"qev_setup";
constexpr OrnCode kEndOfItems = orncode::NoCurrentItem;

bool IsSetupItem(const OrnWideString& name)
{
    return name.View() == kSetupItem;
}

} // namespace

CQSetupStateWatcher::CQSetupStateWatcher(CQComponentLoader* loader, IQDataStorage* storage, OrnLogger* logger,
                                         CQLocalStatePatchBuilderFactory* factory)
    : m_logger(logger), m_factory(factory), m_storage(storage)
{
    // The logger is the one argument not checked. A null in the others leaves both framework
    // pointers null, so Start later returns this BadArgument.
    if (loader == nullptr || storage == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule08};
    void* object = nullptr;
    m_status = loader->CreateObject(kBaseModule, &object);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    m_frameworkModule = static_cast<IOrnBaseModule*>(object);
    void* service = nullptr;
    // If this fails, the module stays held until the destructor, and the null service pointer
    // makes Start return the status stored here.
    m_status = m_frameworkModule->RequestNotificationService(OrnBaseServiceRequest{&service, 1});
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    m_notificationService = static_cast<IOrnBaseNotificationService*>(service);
}

CQSetupStateWatcher::~CQSetupStateWatcher()
{
    // Releases in the reverse order of acquisition: the subscription came from the service, and
    // the service from the module.
    if (m_subscription != nullptr) {
        m_subscription->Release();
    }
    if (m_notificationService != nullptr) {
        m_notificationService->Release();
    }
    if (m_frameworkModule != nullptr) {
        m_frameworkModule->Release();
    }
}

OrnCode CQSetupStateWatcher::PublishRestartNeeded(bool needed)
{
    ORN_LOG_VERBOSE(m_logger, needed);
    CQLocalStatePatchBuilder* raw = nullptr;
    OrnCode code = m_factory->CreatePatchBuilder(&raw, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // Takes ownership at once, because the macros below may return early and the builder must
    // still be destroyed then.
    std::unique_ptr<CQLocalStatePatchBuilder> builder(raw);
    CQDataNode patch;
    ORN_RETURN_IF_FAILED_LOG(m_logger, builder->SetRestartNeeded(patch, needed));
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_storage->ApplyTree(patch, OrnStringRefBase<char16_t>{}, nullptr));
    return rc::Ok;
}

OrnCode CQSetupStateWatcher::ListedRestartNeeded(bool& needed)
{
    needed = false;
    OrnVector<StringPair> pairs;
    CQStringPairListSink sink(pairs);
    bool valid = false;
    const FwCode code = m_notificationService->ListItems(&valid, &sink);
    if (OrnFailed(code)) {
        return code;
    }
    // A call that succeeds but leaves valid false counts as an empty answer: needed stays false
    // and the result is Ok.
    if (!valid) {
        return rc::Ok;
    }
    for (const StringPair& pair : pairs) {
        if (IsSetupItem(pair.first)) {
            needed = true;
            break;
        }
    }
    return rc::Ok;
}

OrnCode CQSetupStateWatcher::Start()
{
    ORN_LOG_INFO(m_logger);
    if (m_notificationService == nullptr) {
        return m_status != rc::Ok ? m_status : rc::NotOpened;
    }
    bool needed = false;
    const OrnCode listed = ListedRestartNeeded(needed);
    // A failed listing does not stop Start. The subscription still follows, so a later
    // notification can correct the published false.
    if (OrnFailed(listed)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{listed});
        needed = false;
    }
    OrnCode code = PublishRestartNeeded(needed);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // On a repeated Start the earlier subscription must go first, otherwise Subscribe would
    // overwrite the pointer and its reference would be lost.
    ReleaseInterfacePtr(m_subscription);
    code = m_notificationService->Subscribe(this, &m_subscription);
    if (OrnFailed(code)) {
        // Keeps Stop and the destructor from releasing anything a failed call may have left in the
        // pointer.
        m_subscription = nullptr;
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQSetupStateWatcher::Stop()
{
    ORN_LOG_INFO(m_logger);
    // Waits for a notification in flight; its own result is not a failure
    // of Stop.
    ReleaseInterfacePtr(m_subscription);
    return rc::Ok;
}

OrnCode CQSetupStateWatcher::RequestNotification()
{
    ORN_LOG_INFO(m_logger);
    if (m_notificationService == nullptr) {
        return rc::NotOpened;
    }
    const std::uint32_t again = 2;
    const FwCode code = m_notificationService->Signal(nullptr, nullptr, 1, &again);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

FwCode CQSetupStateWatcher::OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items, std::uint32_t* word)
{
    ORN_LOG_INFO(m_logger);
    if (word != nullptr) {
        *word = 0xFFFFFFFFu;
    }
    bool named = false;
    if (items != nullptr) {
        OrnCode code = items->Reset();
        IOrnBaseItem* item = nullptr;
        if (OrnSucceeded(code)) {
            code = items->Current(&item);
        }
        // At the top of each round, code holds the result of the last enumerator call, so the
        // checks below serve the first item and the later ones alike.
        for (;;) {
            // Tested before the failure check, so that the ordinary end of the items is not logged
            // as an error.
            if (code == kEndOfItems) {
                break;
            }
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                break;
            }
            if (item == nullptr) {
                break;
            }
            OrnWideString name;
            OrnWideStringOutput out(name);
            code = item->GetName(&out);
            // Released before the result of GetName is examined, so no way out of the loop keeps a
            // reference. Clearing the pointer lets the null check above end the loop if Current
            // succeeds without giving an item.
            item->Release();
            item = nullptr;
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                break;
            }
            if (IsSetupItem(name)) {
                named = true;
                break;
            }
            code = items->MoveNext();
            if (OrnSucceeded(code)) {
                code = items->Current(&item);
            }
        }
    }
    bool needed = named;
    // This call first sets needed to false, which is why the fallback below copies named again.
    // For example, a notification that names only another item while "qev_setup" is still listed
    // gives named false but needed true, and true is published.
    const OrnCode listed = ListedRestartNeeded(needed);
    if (OrnFailed(listed)) {
        // Without a listing the notification's own items are all there is.
        ORN_LOG_ERROR(m_logger, OrnLogResult{listed});
        needed = named;
    }
    const OrnCode published = PublishRestartNeeded(needed);
    if (OrnFailed(published)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{published});
    }
    return published;
}
