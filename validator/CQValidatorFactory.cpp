/*
 * Makes the store and the reader through CQCreateComponent, whose result is passed on, and asks
 * the log manager for the logger. The store has to be made first, since CreateReader takes it as
 * an argument.
 */
#include "validator/CQValidatorFactory.h"

#include "base/log/OrnLogManager.h"

OrnCode CQValidatorFactory::CreateReader(CQADVXmlReader** out, CQADDefinitionsStore* store, OrnLogger* logger)
{
    return CQCreateComponent<CQADVXmlReader>(out, store, logger);
}

OrnCode CQValidatorFactory::CreateStore(CQADDefinitionsStore** out)
{
    return CQCreateComponent<CQADDefinitionsStore>(out);
}

OrnCode CQValidatorFactory::GetLogger(OrnLogger** out)
{
    *out = nullptr;
    if (OrnLogManager* manager = GetValidatorLogManager()) {
        // Without a logger the validator runs unlogged; that is no failure.
        (void)manager->GetLogger(u"QEV.VALIDATOR", out);
    }
    return rc::Ok;
}
