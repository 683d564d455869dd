// The cloud session's source of the device's hardware id: the data
// storage's machine-id provider, which answers the id derived for this
// application from the host's machine id (never the raw id). Owned by the
// session; one thread at a time.
#pragma once

#include "cloud/session/IQMachineIdProvider.h"
#include "storage/CQMachineIdProvider.h"

class CQStoredMachineIdProvider final : public IQMachineIdProvider {
public:
    // `factory` null: the module's machine-id provider factory.
    explicit CQStoredMachineIdProvider(OrnLogger* logger, CQMachineIdProviderFactory* factory = nullptr);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_provider.ConstructionStatus(); }
    [[nodiscard]] OrnCode GetMachineId(OrnWideString& out) override;

private:
    CQMachineIdProvider m_provider;
};
