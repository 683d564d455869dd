/*
 * Creates the wake-up timer and its clock through the component helper, returning its code
 * unchanged.
 */
#include "campaigns/CQCampaignTimerFactory.h"

OrnCode CQCampaignTimerFactory::CreateTimer(OrnTimer** out, IOrnTimerCallback* callback)
{
    return CQCreateComponent<OrnTimer>(out, callback);
}

OrnCode CQCampaignTimerFactory::CreateClock(OrnSystemClock** out)
{
    return CQCreateComponent<OrnSystemClock>(out);
}
