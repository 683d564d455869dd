// Mirrors the host's on/off state service into the document as the local
// device's internet state: "online" while the service is on, "offline"
// while it is off (or its state cannot be read). Registered with the service
// between Start and Stop. Takes no lock: events may arrive on host threads
// at any time and the data storage serialises the patches.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"
#include "messaging/IQHostServiceState.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"
#include "storage/IQDataStorage.h"

class CQHostServiceStateForwarder final : public OrnRefCounted<IOrnRefCounted>,
                                          public IQHostServiceState,
                                          private IQHostStateListener {
public:
    // host and storage are not counted. Status 0xE0010002 without either;
    // a failure to obtain the service becomes the status.
    CQHostServiceStateForwarder(IQHostContext* host, IQDataStorage* storage, OrnLogger* logger,
                                CQLocalStatePatchBuilderFactory* patchFactory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    IQHostServiceState* GetServiceInterface() { return this; }
    // Registers with the service and writes the current state.
    [[nodiscard]] OrnCode Start();
    // Ends the registration; always 0.
    [[nodiscard]] OrnCode Stop();
    bool IsOn() override;

private:
    ~CQHostServiceStateForwarder() override;

    [[nodiscard]] OrnCode OnStateOn() override;
    [[nodiscard]] OrnCode OnStateOff() override;
    [[nodiscard]] OrnCode Relay(bool on);
    [[nodiscard]] OrnCode WriteInternetState(bool on);

    OrnCode m_status = rc::Ok;
    CQLocalStatePatchBuilderFactory* m_patchFactory;
    IQDataStorage* m_storage;
    IQHostStateService* m_service = nullptr;
    IOrnRefCounted* m_registration = nullptr;
    OrnLogger* m_logger;
};
