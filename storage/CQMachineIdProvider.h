// The machine id that the cloud link sends as the device's hardware id.
// Each question makes its own id source through the factory, initialises
// it, asks it and deletes it. Not reference counted: its creator deletes
// it. Holds no lock; one thread at a time per provider.
//
// GetMachineId answers 0 or the first failure (of the factory, Initialize
// or GetMachineId), each logged at error level; the output is written only
// on success.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQMachineIdProviderFactory.h"

class CQMachineIdProvider {
public:
    // `factory` null: the module's factory singleton. The logger (not
    // owned) may be null.
    explicit CQMachineIdProvider(OrnLogger* logger, CQMachineIdProviderFactory* factory = nullptr);
    virtual ~CQMachineIdProvider() = default;
    CQMachineIdProvider(const CQMachineIdProvider&) = delete;
    CQMachineIdProvider& operator=(const CQMachineIdProvider&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode GetMachineId(OrnWideString& out);

private:
    OrnCode m_status = rc::Ok;
    CQFactoryRef<CQMachineIdProviderFactory> m_factoryRef;
    CQMachineIdProviderFactory* m_factory;
    OrnLogger* m_logger;
};
