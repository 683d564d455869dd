// Answers the user interface's host messages that are not cloud
// operations: data records of the local device in and out (12401 to
// 12403), a text to a named local endpoint and a call of one (12417,
// 12421), the usage-reporting machine id (12404), the framework's setup
// notifications again (11401) and the news check (12426), which answers
// true once per new "NewsID" of the machine hive and remembers the number
// shown in the framework store "qev_news".
//
// Start and Stop: the controller's thread. Messages: the host dispatcher's
// threads, several at once. News checks are serialised by the service's
// own lock, so two checks never both answer true for one number; every
// other handler keeps no state. Texts of 12417 and 12421 are logged by
// length only.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/core/OrnInterface.h"
#include "base/machine/IOrnRegistryKey.h"
#include "campaigns/IQCampaignCommands.h"
#include "cloud/core/IQCloudApi.h"
#include "messaging/CQMessageSink.h"
#include "messaging/IQMessageHub.h"
#include "setup/IQSetupStateService.h"
#include "setup/IQUsageReportingService.h"
#include "storage/IQDataStorage.h"

#include <memory>
#include <mutex>

class CQUiRequestService final : public OrnRefCounted<IOrnRefCounted>, public CQMessageSink {
public:
    // Every part is required (0xE0010002); the campaign commands and the
    // cloud API are held for the component's interface and not used here.
    CQUiRequestService(IQHostMessageEndpoint* endpoint, IQSetupStateService* setupState, IQMessageHub* hub,
                       IQDataStorage* storage, IQUsageReportingService* usageReporting,
                       IQCampaignCommands* campaignCommands, IQCloudApi* cloudApi, CQComponentLoader* loader,
                       OrnLogger* logger);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    // Subscribes 11401, 12403, 12402, 12401, 12417, 12404, 12426, 12421 (in
    // this order); the first failure undoes them all and is returned.
    [[nodiscard]] OrnCode Start();
    // Drops every subscription. Always 0.
    [[nodiscard]] OrnCode Stop();

    [[nodiscard]] OrnCode OnNotify11401(const CQMsgPayloadEmpty& record, const GUID& sender) override;
    [[nodiscard]] OrnCode OnRequest12401(const CQMsgPayloadEmpty& request, const GUID& sender,
                                         CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnRequest12402(const CQMsgPayloadBlob& request, const GUID& sender,
                                         CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRequest12403(const CQMsgPayloadBlob& request, const GUID& sender,
                                         CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRequest12404(const CQMsgPayloadEmpty& request, const GUID& sender,
                                         CQMsgPayloadStringResult& reply) override;
    [[nodiscard]] OrnCode OnSetLocalValueRequest(const CQMsgPayloadScopedValue& request, const GUID& sender,
                                                 CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRequest12421(const CQMsgPayloadStringPair& request, const GUID& sender,
                                         CQMsgPayloadStringPair& reply) override;
    [[nodiscard]] OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                             CQMsgPayloadBool& reply) override;

    // The news check itself: 0 with the answer, or the failure.
    [[nodiscard]] OrnCode CheckNews(bool& show);

protected:
    // The registry key object of the news check (the machine hive's).
    [[nodiscard]] virtual OrnCode CreateRegistryKey(std::unique_ptr<IOrnRegistryKey>& out);

private:
    ~CQUiRequestService() override;

    [[nodiscard]] OrnCode ImportRecord(const CQMsgPayloadBlob& request);
    [[nodiscard]] OrnCode ReadNewsId(bool& present, std::uint32_t& newsId);

    OrnCode m_status = rc::Ok;
    IQSetupStateService* m_setupState;
    IQMessageHub* m_hub;
    IQDataStorage* m_storage;
    IQUsageReportingService* m_usageReporting;
    IQCampaignCommands* m_campaignCommands;
    IQCloudApi* m_cloudApi;
    CQComponentLoader* m_loader;
    std::mutex m_newsLock;
};
