// Watches the host's on/off state service for its creator: answers whether
// the service is on and relays the service's on and off events to the
// creator's target. Registered from construction until destruction; owned
// and deleted by its creator. Takes no lock.
#pragma once

#include "base/components/IQHostContext.h"
#include "messaging/IQHostServiceState.h"
#include "platform/framework/log/OrnLogger.h"

class CQHostServiceStateMonitor final : public IQHostServiceState, private IQHostStateListener {
public:
    // target: told of every on and off event (not counted; required).
    // Status 0xE0010002 without a target; a failure to obtain the service
    // or to register with it becomes the status.
    CQHostServiceStateMonitor(IQHostStateListener* target, OrnLogger* logger, IQHostContext* host);
    ~CQHostServiceStateMonitor() override;
    CQHostServiceStateMonitor(const CQHostServiceStateMonitor&) = delete;
    CQHostServiceStateMonitor& operator=(const CQHostServiceStateMonitor&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    // False also when the state cannot be read.
    bool IsOn() override;

private:
    [[nodiscard]] OrnCode OnStateOn() override;
    [[nodiscard]] OrnCode OnStateOff() override;
    [[nodiscard]] OrnCode Relay(bool on);

    OrnCode m_status = rc::Ok;
    IQHostStateListener* m_target;
    IQHostStateService* m_service = nullptr;
    IOrnRefCounted* m_registration = nullptr;
    OrnLogger* m_logger;
};

// Obtains the host's on/off state service from the host context.
[[nodiscard]] OrnCode QueryHostStateService(IQHostContext* host, IQHostStateService** service);

// Whether the service is on (state 1); a failing read (logged at error
// level) counts as off. The answer is logged at info level.
bool ReadHostStateIsOn(IQHostStateService* service, OrnLogger* logger);
