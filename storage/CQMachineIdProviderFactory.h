// The factory kind of the machine-id provider: slot 0 makes the source of
// the id (the host's application-specific machine id). A derived factory
// stands in for it in tests. Stateless; any thread. 0xE0010001 when memory
// runs out.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/IQMachineIdSource.h"

#include <memory>

class CQMachineIdProviderFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateMachineIdSource(OrnLogger* logger, std::unique_ptr<IQMachineIdSource>& out);

    virtual ~CQMachineIdProviderFactory() = default;
};

CQ_FACTORY_RAW_GETTER(MachineIdProviderFactory)
