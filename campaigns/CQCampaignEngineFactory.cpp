/*
 * Builds the parts of a campaign engine by passing the out pointer and the arguments of each part
 * to CQCreateComponent, whose code goes back to the caller unchanged. The operations keep no state
 * and test no argument themselves, so a null store or owner is left to the part being built. Where
 * one part takes another, the caller has to create the other one first: the evaluator, for
 * example, needs the state store and the facts provider.
 */
#include "campaigns/CQCampaignEngineFactory.h"

OrnCode CQCampaignEngineFactory::CreateJsonSource(CQFrameworkJsonSource** out, IQCampaignChangeListener* owner,
                                                  CQComponentLoader* loader, OrnLogger* logger)
{
    return CQCreateComponent<CQFrameworkJsonSource>(out, owner, loader, logger);
}

// A null owner or loader is passed on as it is; the state store's constructor then sets its status
// to rc::BadArgument.
OrnCode CQCampaignEngineFactory::CreateStateStore(CQCampaignStateStore** out, IQCampaignChangeListener* owner,
                                                  CQComponentLoader* loader, OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignStateStore>(out, owner, loader, logger);
}

OrnCode CQCampaignEngineFactory::CreateFactsProvider(CQCampaignFactsProvider** out, CQDocStore* store,
                                                     OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignFactsProvider>(out, store, logger);
}

OrnCode CQCampaignEngineFactory::CreateCampaignStore(CQCampaignStore** out, IQDataStorage* storage,
                                                     CQDocStore* store, OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignStore>(out, storage, store, logger);
}

OrnCode CQCampaignEngineFactory::CreateTimer(CQCampaignTimer** out, IQCampaignChangeListener* owner,
                                             OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignTimer>(out, owner, logger);
}

OrnCode CQCampaignEngineFactory::CreateDataWatcher(CQCampaignDataWatcher** out, CQChangeNotifier* notifier,
                                                   IQCampaignChangeListener* owner, OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignDataWatcher>(out, notifier, owner, logger);
}

OrnCode CQCampaignEngineFactory::CreateParser(CQCampaignParser** out, OrnLogger* logger)
{
    return CQCreateComponent<CQCampaignParser>(out, logger);
}

OrnCode CQCampaignEngineFactory::CreateEvaluator(CQConstraintEvaluator** out, OrnLogger* logger,
                                                 CQCampaignStateStore* stateStore, CQCampaignFactsProvider* facts,
                                                 IOrnBaseFrameworkObject* framework)
{
    // The cast selects the clock source base of this object. CreateClock is virtual, so a derived
    // factory supplies its own clock to the evaluator, and the factory must still exist whenever
    // the evaluator asks for the time.
    return CQCreateComponent<CQConstraintEvaluator>(out, logger, stateStore, facts, framework,
                                                    static_cast<IQCampaignClockSource*>(this));
}

OrnCode CQCampaignEngineFactory::CreateClock(OrnSystemClock** out)
{
    return CQCreateComponent<OrnSystemClock>(out);
}

OrnCode CQCampaignEngineFactory::CreateGate(CQHostServiceStateMonitor** out, IQHostStateListener* owner,
                                            OrnLogger* logger, IQHostContext* host)
{
    return CQCreateComponent<CQHostServiceStateMonitor>(out, owner, logger, host);
}
