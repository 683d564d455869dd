/*
 * Makes local-state patch builders through the shared component helper, passing on the logger.
 */
#include "storage/CQLocalStatePatchBuilderFactory.h"

OrnCode CQLocalStatePatchBuilderFactory::CreatePatchBuilder(CQLocalStatePatchBuilder** out, OrnLogger* logger)
{
    return CQCreateComponent<CQLocalStatePatchBuilder>(out, logger);
}
