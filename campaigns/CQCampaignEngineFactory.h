// The factory kind of the campaign engine: one creating operation per part,
// in a fixed slot order, plus the system clock. A derived factory stands in
// for it in tests (scripted clock, recording timer).
//
// Stateless; any thread. Each operation hands out an object the caller
// owns; failures: 0xE0010001 or the part's construction status.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/components/CQComponentLoader.h"
#include "base/components/IQHostContext.h"
#include "campaigns/CQCampaignDataWatcher.h"
#include "campaigns/CQCampaignFactsProvider.h"
#include "campaigns/CQCampaignParser.h"
#include "campaigns/CQCampaignStateStore.h"
#include "campaigns/CQCampaignStore.h"
#include "campaigns/CQCampaignTimer.h"
#include "campaigns/CQConstraintEvaluator.h"
#include "campaigns/CQFrameworkJsonSource.h"
#include "messaging/CQHostServiceStateMonitor.h"

class CQCampaignEngineFactory : public CQComponentFactory, public IQCampaignClockSource {
public:
    [[nodiscard]] virtual OrnCode CreateJsonSource(CQFrameworkJsonSource** out, IQCampaignChangeListener* owner,
                                                   CQComponentLoader* loader, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateStateStore(CQCampaignStateStore** out, IQCampaignChangeListener* owner,
                                                   CQComponentLoader* loader, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateFactsProvider(CQCampaignFactsProvider** out, CQDocStore* store,
                                                      OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateCampaignStore(CQCampaignStore** out, IQDataStorage* storage, CQDocStore* store,
                                                      OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateTimer(CQCampaignTimer** out, IQCampaignChangeListener* owner,
                                              OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateDataWatcher(CQCampaignDataWatcher** out, CQChangeNotifier* notifier,
                                                    IQCampaignChangeListener* owner, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateParser(CQCampaignParser** out, OrnLogger* logger);
    // The evaluator reads "now" through this factory's CreateClock.
    [[nodiscard]] virtual OrnCode CreateEvaluator(CQConstraintEvaluator** out, OrnLogger* logger,
                                                  CQCampaignStateStore* stateStore, CQCampaignFactsProvider* facts,
                                                  IOrnBaseFrameworkObject* framework);
    [[nodiscard]] OrnCode CreateClock(OrnSystemClock** out) override;
    [[nodiscard]] virtual OrnCode CreateGate(CQHostServiceStateMonitor** out, IQHostStateListener* owner,
                                             OrnLogger* logger, IQHostContext* host);
    virtual ~CQCampaignEngineFactory() = default;
};

CQ_FACTORY_RAW_GETTER(CampaignEngineFactory)
