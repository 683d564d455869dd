/*
 * Fans one applied change out along three paths, with OnChange as the entry point. The whole
 * change goes to the named-object service as one record, the listeners are called if this device's
 * record was touched, and each affected application gets a record of its own share. The paths do
 * not depend on one another, and a failure in one does not keep the others from running. The
 * methods use the parts made by the constructor without null tests, so ConstructionStatus must be
 * checked first.
 */
#include "storage/CQDataChangeDistributor.h"

#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "storage/StorageCodes.h"

#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{C83D1F6A-2E94-4B07-A5D2-6F18B3E9047C}";

CQDataChangeDistributor::CQDataChangeDistributor(IOrnNamedObjectService* namedObjects, IQMessageHub* hub,
                                                 OrnLogger* logger, CQDataChangeDistributorFactory* factory)
    : m_namedObjects(namedObjects), m_hub(hub), m_logger(logger)
{
    // Keeps the singleton factory referenced until the constructor returns, while the raw pointer
    // is in use.
    CQFactoryRef<CQDataChangeDistributorFactory> factoryRef;
    if (factory == nullptr) {
        factoryRef = CQFactorySingleton<CQDataChangeDistributorFactory>::Instance();
        factory = factoryRef.Get();
    }
    if (m_namedObjects == nullptr || m_hub == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // Each part is made only if the one before succeeded, so after a failure the later ones stay
    // null.
    OrnCode code = factory->CreateAppsView(m_appsView, m_logger);
    if (OrnSucceeded(code)) {
        code = factory->CreateSerializer(m_serializer, m_logger);
    }
    if (OrnSucceeded(code)) {
        code = factory->CreateListenerList(&m_listeners, m_logger);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        m_status = code;
    }
}

CQDataChangeDistributor::~CQDataChangeDistributor()
{
    // Null when construction stopped before the list was made.
    if (m_listeners != nullptr) {
        m_listeners->Release();
    }
}

OrnCode CQDataChangeDistributor::AddDeviceRecordListener(IQDeviceRecordListener* listener, IQSubscription** cookie)
{
    if (listener == nullptr || cookie == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    // The pointer is stored as the first number of a pair and cast back in
    // NotifyDeviceRecordListeners. No reference is taken, so the listener must stay alive for as
    // long as it is registered.
    const OrnCode code = m_listeners->Add(cookie, reinterpret_cast<std::uint64_t>(listener), 0);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQDataChangeDistributor::SubmitChangeRecord(const CQDataNode& changes)
{
    OrnMemoryStream stream;
    OrnCode code = m_serializer->SaveRecord(stream, changes);
    if (OrnSucceeded(code)) {
        // Saving leaves the position at the end of the record; without the rewind the receiver
        // would read from there and find nothing.
        code = stream.Seek(0, kOrnSeekBegin);
    }
    if (OrnSucceeded(code)) {
        code = m_namedObjects->SubmitBlob(std::u16string_view{}, &stream);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

bool CQDataChangeDistributor::IsDeviceRecordChange(const CQDataNode& changes)
{
    const CQDataNode* node = &changes;
    // Goes down one key at a time; a change that lacks any of the three does not reach the record.
    for (const std::u16string_view key : {u"qev", u"devices", u"local"}) {
        const auto it = node->children.find(key);
        if (it == node->children.end()) {
            return false;
        }
        node = &it->second;
    }
    // Only the keys count, not the kind of change. A change under local_data alone gives false,
    // local_data together with another key such as "name" gives true, and a local node without
    // children gives false.
    for (const auto& [key, child] : node->children) {
        if (key != u"local_data" && key != u"shared_data" && key != u"cloud_data") {
            return true;
        }
    }
    return false;
}

OrnCode CQDataChangeDistributor::NotifyIfDeviceRecordChanged(const CQDataNode& changes)
{
    if (!IsDeviceRecordChange(changes)) {
        return rc::Ok;
    }
    const OrnCode code = NotifyDeviceRecordListeners();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQDataChangeDistributor::NotifyDeviceRecordListeners()
{
    // Copy the listeners and let the snapshot go before calling them, so a
    // listener may add or drop listeners without meeting the list's lock.
    std::vector<IQDeviceRecordListener*> listeners;
    IQSubscriptionSnapshot* snapshot = nullptr;
    OrnCode code = m_listeners->Build(&snapshot);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    try {
        // push_back can throw; catching it here makes sure the snapshot is released below on this
        // path as well.
        for (const OrnU64Pair& pair : snapshot->GetPairs()) {
            listeners.push_back(reinterpret_cast<IQDeviceRecordListener*>(pair.first));
        }
    } catch (const std::bad_alloc&) {
        code = rc::OutOfMemory;
    }
    snapshot->Release();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The copy holds raw pointers, so a listener dropped by an earlier one in this round is still
    // called and must still exist. A listener's own failure is ignored, so the rest are told
    // regardless.
    for (IQDeviceRecordListener* listener : listeners) {
        (void)listener->OnDeviceRecordChanged();
    }
    return rc::Ok;
}

OrnCode CQDataChangeDistributor::DistributeToApps(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                                                  IOrnStream* replyStream)
{
    const std::u16string_view source = sourceName.View();
    CQDataNodeMap apps;
    // An empty source name means that no application made the change; the view is told which case
    // it is.
    OrnCode code = m_appsView->EnumApps(changes, apps, !source.empty());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    for (const auto& [appId, tree] : apps) {
        // The source is not sent its own change through the hub. Without a reply stream its share
        // is skipped, and code is still Ok from the step before.
        if (appId == source) {
            if (replyStream != nullptr) {
                code = m_serializer->SaveRecord(*replyStream, tree);
            }
        } else {
            OrnMemoryStream stream;
            code = m_serializer->SaveRecord(stream, tree);
            if (OrnSucceeded(code)) {
                code = stream.Seek(0, kOrnSeekBegin);
            }
            if (OrnSucceeded(code)) {
                code = m_hub->SendBlob(OrnStringRefBase<char16_t>{appId.data(), appId.size()}, &stream);
            }
        }
        // The first failure ends the walk: applications earlier in the map have their record,
        // later ones get none.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, appId, OrnLogResult{code});
            return code;
        }
    }
    return rc::Ok;
}

OrnCode CQDataChangeDistributor::OnChange(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                                          IOrnStream* replyStream)
{
    ORN_LOG_VERBOSE(m_logger, sourceName.View());
    if (changes.children.empty()) {
        ORN_LOG_INFO(m_logger);
        return rc::Ok;
    }
    bool failed = false;
    // A braced list is evaluated from left to right and in full before the loop starts, so all
    // three steps run in this order whatever the others return. The loop only logs the failures.
    for (const OrnCode code : {SubmitChangeRecord(changes), NotifyIfDeviceRecordChanged(changes),
                               DistributeToApps(changes, sourceName, replyStream)}) {
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
            failed = true;
        }
    }
    // The separate codes are in the log only; the caller learns just that some step failed.
    return failed ? storagerc::NotDeliveredToAll : rc::Ok;
}
