// The install side of product setup: answers lists of application actions
// (request 12203, through the installer-mode service) by forwarding each
// well-formed "install" or "show" action as request 12302 to host peer 100
// and answering malformed ones itself; owns, starts and stops the install
// executor and the delayed publisher; is the message hub's "installer"
// listener; offers its parts the setup callbacks; answers the uninstall
// list on demand.
//
// Counted; made by the main-service factory. Start and Stop come from the
// plug-in controller; HandleActions and GetUninstallList from host
// dispatcher threads (they use only local values and internally locked
// components, and work before Start and after Stop); the listener from the
// hub's callers; the callbacks from the parts' threads. No lock of its own.
#pragma once

#include "base/components/OrnNamedObjectRegistry.h"
#include "base/core/OrnInterface.h"
#include "document/CQJsonValue.h"
#include "messaging/IQMessageHub.h"
#include "setup/CQSetupActionHandlerFactory.h"
#include "setup/IQInstallerModeActions.h"
#include "storage/IQDataStorage.h"

#include <cstdint>
#include <memory>

class CQSetupActionHandler final : public OrnRefCounted<IOrnRefCounted>,
                                   public IQHubActionHandler,
                                   public IQInstallerModeActions,
                                   public IQSetupCallbacks {
public:
    // Bounds of an action list: more elements, or arrays and objects nested
    // deeper, fail the whole call with 0xE0010045.
    static constexpr std::size_t kMaxActions = 256;
    static constexpr std::size_t kMaxNesting = 32;
    // An action list is answered within kRequestWaitMs, not only each of
    // its elements within the reply time-out of request 12302
    // (kElementWaitMs): an element is forwarded only while the time spent
    // on the list leaves room for that whole time-out, and the elements not
    // reached are answered with 0xA0010004. Otherwise a list of kMaxActions
    // elements to a peer 100 that stays connected and silent would hold a
    // dispatcher thread for kMaxActions minutes.
    static constexpr std::uint64_t kElementWaitMs = 60000;
    static constexpr std::uint64_t kRequestWaitMs = 120000;

    // Storage, registry, host context, loader and endpoint are required
    // (0xE0010002); a failing part creation gives its code.
    CQSetupActionHandler(IQDataStorage* storage, IOrnNamedObjectService* registry, IQHostContext* hostContext,
                         CQComponentLoader* loader, IQHostMessageEndpoint* endpoint, OrnLogger* logger,
                         CQSetupActionHandlerFactory* factory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    IQInstallerModeActions* GetActionsInterface() { return this; }
    IQHubActionHandler* GetServiceInterface() { return this; }
    // Starts the executor, then the publisher; a failure stops both.
    [[nodiscard]] OrnCode Start();
    // Stops the publisher, then the executor; always 0.
    [[nodiscard]] OrnCode Stop();
    // {"version": 1, "result": code as the decimal of its 32-bit value}.
    [[nodiscard]] OrnCode MakeErrorAnswer(OrnCode code, CQJsonValue& out);

    // The message hub's "installer" listener: text posted to "installer"
    // starts an install, a wake (notification 11201) wakes the executor, a
    // notice (notification 11202) triggers the publisher's watch.
    [[nodiscard]] OrnCode OnInstallerMessage(OrnStringRefBase<char16_t> text) override;
    [[nodiscard]] OrnCode OnWake() override;
    [[nodiscard]] OrnCode OnNotify() override;

    [[nodiscard]] OrnCode HandleActions(std::u16string_view text, IOrnString& output) override;
    [[nodiscard]] OrnCode GetUninstallList(std::vector<std::u16string>& names) override;

    [[nodiscard]] OrnCode ApplyPatch(const CQDataNode& tree) override;
    [[nodiscard]] OrnCode WakeExecutor() override;
    IQHostContext* GetHostContext() override { return m_hostContext; }

    CQInstallExecutor* ExecutorForTesting() { return m_executor.get(); }
    CQDelayedPublisher* PublisherForTesting() { return m_publisher.get(); }

private:
    ~CQSetupActionHandler() override;

    // Forwards one element and parses the reply into `answer`; else the
    // code that refuses the element. `started`: when the list came in.
    [[nodiscard]] OrnCode AnswerElement(const CQJsonValue& element, std::uint64_t started,
                                        CQJsonValue& answer);

    OrnCode m_status = rc::Ok;
    IQDataStorage* m_storage;
    IOrnNamedObjectService* m_registry;
    IQHostContext* m_hostContext;
    CQComponentLoader* m_loader;
    OrnLogger* m_logger;
    CQSetupActionHandlerFactory* m_factory;
    bool m_started = false;
    std::unique_ptr<CQInstallExecutor> m_executor;
    std::unique_ptr<CQDelayedPublisher> m_publisher;
};

// Creates a handler over the process's factory; a failed construction is
// released and its status returned.
[[nodiscard]] OrnCode CreateSetupActionHandler(IQDataStorage* storage, IOrnNamedObjectService* registry,
                                               IQHostContext* hostContext, CQComponentLoader* loader,
                                               IQHostMessageEndpoint* endpoint, OrnLogger* logger,
                                               CQSetupActionHandler** out);
