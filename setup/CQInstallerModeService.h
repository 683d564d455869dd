// Serves the host messages through which the product's installer and the
// other local product components exchange data with the plug-in: they
// register under a name in the message hub (12204, 12206), hand in and
// fetch records of their application data (11201, 12205, 12206), pass
// application-action lists on (12203 to the setup action handler, 12201 and
// 12202 to the cloud link), wake the installer listeners (11201 for
// "installer", 11202) and ask for the management mode (12207).
//
// A name belongs to the connection that registered it first until that
// connection leaves the channel; another connection's registration is
// refused with 0xE001004F. A record handed in with 11201 is applied as a
// change coming from its name, and only when the sending connection owns
// that name (0xE001004F otherwise), so a component changes only its own
// application's data.
//
// Start and Stop: the controller's thread. Messages: the host dispatcher's
// threads, several at once; the name table has its own lock, the hub, the
// storage, the cloud link and the action handler lock for themselves.
#pragma once

#include "base/core/OrnInterface.h"
#include "cloud/core/IQCloudApi.h"
#include "messaging/CQMessageSink.h"
#include "messaging/IQChannelEventListener.h"
#include "messaging/IQMessageHub.h"
#include "setup/IQInstallerModeActions.h"
#include "storage/CQDataTreeReader.h"
#include "storage/IQDataStorage.h"

#include <map>
#include <mutex>
#include <string>

class CQInstallerModeService final : public OrnRefCounted<IOrnRefCounted>,
                                     public CQMessageSink,
                                     private IQChannelEventListener {
public:
    static constexpr OrnCode kNameTaken = orncode::AlreadyExists;

    // endpoint, storage, hub, setup actions and cloud API are required
    // (0xE0010002).
    CQInstallerModeService(IQHostMessageEndpoint* endpoint, OrnLogger* logger, IQDataStorage* storage,
                           IQMessageHub* hub, IQInstallerModeActions* setupActions, IQCloudApi* cloudApi);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    // Makes the tree reader, subscribes 11201, 11202, 12204, 12205, 12206,
    // 12207, 12201, 12202, 12203 (in this order) and the channel's
    // connection events, then tells peer 200 that the service is ready. The
    // first failure is returned (what was subscribed stays until Stop).
    [[nodiscard]] OrnCode Start();
    // Drops every subscription. Always 0.
    [[nodiscard]] OrnCode Stop();

    [[nodiscard]] OrnCode OnNotify11201(const CQMsgPayloadStringBlob& record, const GUID& sender) override;
    [[nodiscard]] OrnCode OnNotify11202(const CQMsgPayloadEmpty& record, const GUID& sender) override;
    [[nodiscard]] OrnCode OnNotify11203(const CQMsgPayloadString& record, const GUID& sender) override;
    [[nodiscard]] OrnCode OnStartActionsRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                                CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnReportResultsRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                                 CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnRequest12203(const CQMsgPayloadString& request, const GUID& sender,
                                         CQMsgPayloadString& reply) override;
    [[nodiscard]] OrnCode OnRequest12204(const CQMsgPayloadString& request, const GUID& sender,
                                         CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRequest12205(const CQMsgPayloadString& request, const GUID& sender,
                                         CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnRequest12206(const CQMsgPayloadStringBlob& request, const GUID& sender,
                                         CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnGetManagementModeRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                                     CQMsgPayloadString& reply) override;

    // A connection left: its names are free again. Public for the tests.
    [[nodiscard]] OrnCode OnChannelEvent(const GUID* connection, std::uint32_t kind) override;

private:
    ~CQInstallerModeService() override;

    // Registers the name for the sender with the hub; refused when another
    // connection owns it.
    [[nodiscard]] OrnCode RegisterEndpoint(const std::u16string& name, const GUID& sender);
    bool OwnedBy(const std::u16string& name, const GUID& sender);
    [[nodiscard]] OrnCode NotifyIfInstaller(const std::u16string& name);
    [[nodiscard]] OrnCode RelayAppActions(bool start, const CQMsgPayloadStringPair& request,
                                          CQMsgPayloadBlob& reply);

    OrnCode m_status = rc::Ok;
    IQDataStorage* m_storage;
    IQMessageHub* m_hub;
    IQCloudApi* m_cloudApi;
    IQInstallerModeActions* m_setupActions;
    CQDataTreeReader* m_treeReader = nullptr;
    IQSubscription* m_channelEvents = nullptr;
    std::mutex m_namesLock;
    std::map<std::u16string, GUID> m_owners;
};
