// What the plug-in controller hands the cloud component, in this order; all
// required. Plain record of non-owning pointers, filled on the controller's
// stack for one creating call.
#pragma once

#include "base/components/IQAccountEventListener.h"
#include "base/components/IQHostContext.h"
#include "base/components/IQSessionUserInfo.h"
#include "messaging/IQMessageHub.h"
#include "storage/IQDataStorage.h"

class CQComponentLoader;
class IQHostMessageEndpoint;

struct CQCloudComponentDeps {
    IQDataStorage* dataStorage;
    IQMessageHub* hubService;
    IQSessionUserInfo* userQuery;           // the session user tracker's user query
    CQComponentLoader* componentLoader;
    IQHostContext* hostContext;
    IQHostMessageEndpoint* endpoint;
    IQAccountEventListener* campaignEvents; // hears "entitlement_change"
};
