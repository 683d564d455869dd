// Passes every change that the data storage applied on to the parties
// outside the document: the host (one binary change record, request 12301
// to host peer 100), the local applications whose data changed (each its own
// record, notification 11101 through the message hub; the application that
// made the change gets its share in its reply stream instead) and the
// listeners of this device's own record.
//
// Made by the composition root before the data storage, which holds its
// change sink; the named-object registry and the hub are not owned and must
// outlive it. OnChange runs on the thread that applied the change, with no
// document lock held; the listener list has its own lock and is walked on a
// copy, so a listener added during a notification is told from the next
// change on. Construction status: 0, 0xE0010002 without the registry or the
// hub, or the failure to make a part.
#pragma once

#include <memory>

#include "base/components/OrnNamedObjectRegistry.h"
#include "base/core/OrnInterface.h"
#include "document/CQDocSerializer.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "messaging/IQMessageHub.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQDataChangeDistributorFactory.h"
#include "storage/CQLocalAppsView.h"
#include "storage/IQDataChangeSink.h"
#include "storage/IQDeviceRecordListener.h"

class CQDataChangeDistributor final : public OrnRefCounted<IOrnRefCounted>, public IQDataChangeDistributorService {
public:
    // factory null: the kind's singleton.
    CQDataChangeDistributor(IOrnNamedObjectService* namedObjects, IQMessageHub* hub, OrnLogger* logger,
                            CQDataChangeDistributorFactory* factory = nullptr);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    IQDataChangeDistributorService* GetServiceInterface() { return this; }

    // Releasing the cookie removes the listener. 0xE0010002 for none.
    [[nodiscard]] OrnCode AddDeviceRecordListener(IQDeviceRecordListener* listener, IQSubscription** cookie);
    [[nodiscard]] OrnCode SubmitChangeRecord(const CQDataNode& changes);
    [[nodiscard]] OrnCode NotifyIfDeviceRecordChanged(const CQDataNode& changes);
    [[nodiscard]] OrnCode DistributeToApps(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                             IOrnStream* replyStream);
    // True when the change reaches qev/devices/local and touches there
    // anything besides local_data, shared_data and cloud_data.
    static bool IsDeviceRecordChange(const CQDataNode& changes);
    [[nodiscard]] OrnCode NotifyDeviceRecordListeners();

    // IQDataChangeSink: 0, or 0x6001F647 when a step failed.
    [[nodiscard]] OrnCode OnChange(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                     IOrnStream* replyStream) override;

private:
    ~CQDataChangeDistributor() override;

    OrnCode m_status = rc::Ok;
    IOrnNamedObjectService* m_namedObjects;
    IQMessageHub* m_hub;
    OrnLogger* m_logger;
    std::unique_ptr<CQLocalAppsView> m_appsView;
    std::unique_ptr<CQDocSerializer> m_serializer;
    IQSubscriptionRegistry* m_listeners = nullptr;
};
