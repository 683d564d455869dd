// The factory kind of the change distributor: the local apps view (slot 0),
// the serializer (slot 1) and the listener list (slot 2). A derived factory
// stands in for it in tests. The caller owns what is made; 0xE0010001 when
// memory runs out.
#pragma once

#include <memory>

#include "base/components/CQComponentFactory.h"
#include "document/CQDocSerializer.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQLocalAppsView.h"

class CQDataChangeDistributorFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateAppsView(std::unique_ptr<CQLocalAppsView>& out, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger);
    // One reference for the caller.
    [[nodiscard]] virtual OrnCode CreateListenerList(IQSubscriptionRegistry** out, OrnLogger* logger);

    virtual ~CQDataChangeDistributorFactory() = default;
};

CQ_FACTORY_RAW_GETTER(DataChangeDistributorFactory)
