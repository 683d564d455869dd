// Decides which in-product campaigns (toasters, pop-ups and other targets
// named by the campaigns document) the user interface may show, writes
// them into the live document and tells the host when there are some.
//
// Every input ends in one evaluation run under the engine's one re-entrant
// critical section: host requests 12422 to 12425, the commands of the UI
// request service, changes of the watched document data, of the campaigns
// document and of the campaign state values, framework display notices,
// the account event "entitlement_change", the gating host service's on/off
// events and the wake-up timer. That lock is the outer lock of the
// campaign parts: the state store's own section is only taken inside it.
//
// Threads: no thread of its own. Start subscribes the host requests and
// Stop drops them outside the lock, and Stop releases the lock while it
// stops the data watcher's change notifier and the wake-up timer: each of
// those waits for a callback in progress, which may be waiting for the
// lock. The engine starts the
// live document's change notifier in Start and stops it in Stop (and
// before destruction), so that no delivery reaches the data watcher once
// the engine goes.
//
// Results are codes; nothing is thrown. Callbacks that arrive while the
// engine is stopping do nothing and succeed; so do commands.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/components/IQHostContext.h"
#include "base/sync/OrnCriticalSection.h"
#include "campaigns/CampaignFwRef.h"
#include "campaigns/CQCampaignEngineFactory.h"
#include "campaigns/IQCampaignEngine.h"
#include "messaging/CQMessageSink.h"
#include "platform/framework/base/IOrnBaseFrameworkObject.h"
#include "storage/IQDataStorage.h"

#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

// One campaign of the kept list as the parser splits it (its parts refer
// into the list): made once per document text, not once per run.
struct CQPreparedCampaign {
    OrnCode code = rc::Ok; // the parser's refusal: the campaign is left out
    std::u16string id;
    CQJsonRef target;
    std::u16string_view targetName;
    CQJsonRef actions;
    CQJsonRef constraints;
    std::uint32_t priority = 0;
    StringViewSet targetNames;
    // The record it publishes (id, target, actions) and its text units,
    // made the first time it leads its target name; kept with the list.
    bool resultBuilt = false;
    OrnCode resultCode = rc::Ok;
    CQJsonValue result;
    std::size_t resultUnits = 0;
    // What the evaluator read from the constraints, kept with the list.
    CQConstraintEvaluator::Memo memo;
};

// A target name's leader during a run: a campaign of the kept list.
struct CQRunLeader {
    std::uint32_t priority = 0;
    std::size_t campaign = 0; // index into the prepared campaigns
};

// A target name's winner as SelectWinners weighs it. units: the record's
// text units, kUnknownUnits to be measured.
struct CQWinnerCandidate {
    static constexpr std::size_t kUnknownUnits = ~std::size_t{0};
    std::u16string_view targetName;
    std::u16string_view campaignId;
    const CQJsonValue* result = nullptr;
    const StringViewSet* suppressedTargets = nullptr;
    std::uint32_t priority = 0;
    bool frequencyLimited = false;
    std::size_t units = kUnknownUnits;
    std::size_t source = 0; // the caller's own reference
};

// The winner of one target name during one run.
struct CQCampaignWinner {
    std::u16string campaignId;
    CQJsonValue result;
    std::uint32_t priority = 0;
    StringViewSet suppressedTargets;
};

// What one run may cost is bounded: the document holds at most
// CQCampaignParser::kMaxCampaigns campaigns of this product, and the list
// a run publishes (copied into the document, the change record and the
// peers' copies) holds at most kMaxPublishedUnits text units. A run above
// either bound fails with 0xE0010073 and publishes nothing, so the list
// published before stays.
class CQCampaignEngine final : public OrnRefCounted<IQCampaignEngine>,
                               public CQMessageSink,
                               public IQCampaignCommands,
                               public IQAccountEventListener,
                               private IQHostStateListener,
                               private IOrnBaseFrameworkSink {
public:
    // Two million units: 4 MiB of text, some thousands of campaigns with
    // long texts each.
    static constexpr std::size_t kMaxPublishedUnits = std::size_t{1} << 21;

    // factory null: the kind's singleton. Status 0xE0010002 without the
    // data storage (or its document store), the loader or the host
    // context; the critical section's failure otherwise.
    CQCampaignEngine(CQComponentLoader* loader, OrnLogger* logger, IQHostMessageEndpoint* endpoint,
                     IQDataStorage* storage, IQHostContext* host, CQCampaignEngineFactory* factory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Creates the parts once; 0 when already done, the first failure
    // otherwise. Publishes an empty list so the document holds the object.
    [[nodiscard]] OrnCode Init() override;
    // 0xE0010056 before Init.
    [[nodiscard]] OrnCode Start() override;
    [[nodiscard]] OrnCode Stop() override;
    IQCampaignCommands* GetCommandInterface() override { return this; }
    IQAccountEventListener* GetAccountEventListener() override { return this; }

    // The evaluation run (under the lock).
    [[nodiscard]] OrnCode EvaluateForEvent(std::uint32_t eventId, std::uint64_t& nextChange) override;
    [[nodiscard]] OrnCode SelectWinners(CQJsonValue& out, const CQCampaignWinnerMap& others,
                                        const CQCampaignWinnerMap& frequencyLimited) override;
    void Evaluate() override;
    [[nodiscard]] OrnCode MirrorStateValues() override;
    [[nodiscard]] OrnCode ScheduleNext(std::uint64_t nextChange) override;

    // The campaigns of the current document (kept while its text is the
    // same; *list stays valid until the next call) and its version.
    [[nodiscard]] OrnCode ListCampaigns(const CQJsonValue*& list, std::uint32_t& version);
    // Parses m_documentText into m_campaignList and m_campaignVersion, then
    // each campaign of the list into m_preparedCampaigns.
    [[nodiscard]] OrnCode ReadCampaignList();
    [[nodiscard]] OrnCode PrepareCampaigns();
    [[nodiscard]] OrnCode EvaluateCampaign(std::u16string_view id, std::u16string_view targetName,
                                           const CQJsonRef& constraints, std::uint32_t eventId, bool& matched,
                                           std::uint64_t& nextChange, std::uint8_t& frequencyLimited,
                                           CQConstraintEvaluator::Memo* memo = nullptr);
    [[nodiscard]] OrnCode BuildCampaignResult(std::u16string_view id, const CQJsonRef& target, const CQJsonRef& actions,
                                              CQJsonValue& out);
    [[nodiscard]] OrnCode Publish(const CQJsonValue& campaigns, std::uint32_t version);
    // The walk of SelectWinners over candidates in any order: published
    // receives the positions (after sorting) of those published, in order.
    [[nodiscard]] OrnCode DecideWinners(std::vector<CQWinnerCandidate>& candidates,
                                        std::vector<std::size_t>& published);
    // The leader a campaign of the kept list would be: its record, made once.
    [[nodiscard]] OrnCode PrepareResult(CQPreparedCampaign& campaign);
    // Publishes the records of those prepared campaigns, in that order; a
    // list published before is written from its kept tree.
    [[nodiscard]] OrnCode PublishPrepared(const std::vector<std::size_t>& campaigns, std::uint32_t version);

    // IQCampaignCommands
    [[nodiscard]] OrnCode RecordShown(std::u16string_view campaignId) override;
    [[nodiscard]] OrnCode EvaluateNow() override;
    [[nodiscard]] OrnCode DeleteStateValue(std::u16string_view name) override;
    [[nodiscard]] OrnCode SetStateValue(std::u16string_view name, std::u16string_view value) override;

    // IQAccountEventListener
    void OnAccountEvent(const char16_t* name, std::uint64_t length) override;

    // Host requests.
    [[nodiscard]] OrnCode OnCampaignShownRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                 CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnEvaluateCampaignsRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                                     CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnSetCampaignStateTextRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                        CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnSetCampaignStateValueRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                                         CQMsgPayloadEmpty& reply) override;

    // What tests look at.
    std::size_t QueuedEventsForTesting();
    bool IsAdmittedForTesting(std::u16string_view id);
    bool StickyEventForTesting(std::u16string_view id, std::uint32_t& eventId);

private:
    ~CQCampaignEngine() override;

    enum class Input { Timer, StateStore, JsonSource, DataWatcher, Framework };
    // One IQCampaignChangeListener view per part, so each call says where
    // it came from.
    class ChangeView final : public IQCampaignChangeListener {
    public:
        ChangeView(CQCampaignEngine* engine, Input input) : m_engine(engine), m_input(input) {}
        [[nodiscard]] OrnCode OnCampaignInputChanged() override { return m_engine->OnInputChanged(m_input); }

    private:
        CQCampaignEngine* m_engine;
        Input m_input;
    };

    [[nodiscard]] OrnCode OnInputChanged(Input input);
    [[nodiscard]] OrnCode OnStateOn() override;
    [[nodiscard]] OrnCode OnStateOff() override;
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) override;
    FwCode OnDisplayStateChanged() override;
    FwCode OnFrameworkStateChanged() override;
    [[nodiscard]] OrnCode RecordShownLocked(std::u16string_view campaignId);
    [[nodiscard]] OrnCode Now(std::uint64_t& now);
    void StopNotifier();

    OrnCode m_status = rc::Ok;
    bool m_initialised = false;
    bool m_stopping = false;
    bool m_started = false;
    OrnCriticalSection m_lock;
    CampaignFwRef<IOrnBaseModule> m_module;
    CampaignFwRef<IOrnBaseFrameworkObject> m_framework;
    IQHostContext* m_host;
    CQComponentLoader* m_loader;
    CQDocStore* m_docStore = nullptr;
    IQDataStorage* m_storage;
    CQFactoryRef<CQCampaignEngineFactory> m_factoryRef;
    CQCampaignEngineFactory* m_factory;
    OrnLogger* m_logger;

    ChangeView m_timerView{this, Input::Timer};
    ChangeView m_stateView{this, Input::StateStore};
    ChangeView m_jsonView{this, Input::JsonSource};
    ChangeView m_watcherView{this, Input::DataWatcher};

    std::unique_ptr<CQHostServiceStateMonitor> m_gate;
    std::unique_ptr<CQFrameworkJsonSource> m_jsonSource;
    std::unique_ptr<CQCampaignStateStore> m_stateStore;
    std::unique_ptr<CQCampaignFactsProvider> m_facts;
    std::unique_ptr<CQCampaignStore> m_campaignStore;
    std::unique_ptr<CQCampaignTimer> m_timer;
    std::unique_ptr<CQCampaignParser> m_parser;
    std::unique_ptr<CQConstraintEvaluator> m_evaluator;
    std::unique_ptr<CQCampaignDataWatcher> m_watcher;

    std::deque<std::uint32_t> m_eventQueue;
    std::map<std::u16string, std::uint32_t, docorder::Utf16Less> m_stickyEvents;
    std::set<std::u16string, docorder::Utf16Less> m_admittedIds;
    CampaignFwRef<IFwRefCounted> m_frameworkSubscription;
    // The campaigns document's text that m_campaignList was parsed from,
    // and the text of the latest read (under the lock). Parsing depends on
    // the text alone, so an unchanged text reuses the list, or the code that
    // refused it; the buffers' room of a few megabytes is reused, not
    // allocated again every run.
    std::u16string m_documentText;
    std::u16string m_readText;
    CQJsonValue m_campaignList;
    std::vector<CQPreparedCampaign> m_preparedCampaigns; // one per item of m_campaignList
    // Counts the lists read, so that a published list can be named by its
    // list, version and campaigns.
    std::uint64_t m_listGeneration = 0;
    // The tree of the list published last (what the campaign store writes)
    // and what it was made of; a run that publishes the same list again
    // does not make it again.
    bool m_publishedKept = false;
    std::uint64_t m_publishedGeneration = 0;
    std::uint32_t m_publishedVersion = 0;
    std::vector<std::size_t> m_publishedCampaigns;
    CQDataNode m_publishedTree;
    // The run's leaders per target name (the names point into the list);
    // members only so that their room is reused from run to run.
    std::unordered_map<std::u16string_view, CQRunLeader> m_runOthers;
    std::unordered_map<std::u16string_view, CQRunLeader> m_runLimited;
    std::uint32_t m_campaignVersion = 0;
    OrnCode m_campaignListCode = rc::Ok;
    bool m_campaignListKept = false;
};
