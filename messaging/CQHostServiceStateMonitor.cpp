/*
 * Connects a listener to the host's on/off state service and answers whether that service is on.
 * The constructor looks up the service and registers with it, keeping the first failure as the
 * status; the destructor gives both up. In between, service events pass through Relay to the
 * target, while IsOn reads the state anew on each call.
 */
#include "messaging/CQHostServiceStateMonitor.h"

#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{B5D0E7F4-1A2C-4B93-8E6F-47C9A3D12E58}";

OrnCode QueryHostStateService(IQHostContext* host, IQHostStateService** service)
{
    IOrnRefCounted* found = nullptr;
    const OrnCode code = host->QueryService(kIidQHostStateService, &found);
    if (OrnFailed(code)) {
        return code;
    }
    // A successful query that yields no object becomes rc::Absent, so on success callers can use
    // *service without a null check.
    if (found == nullptr) {
        return rc::Absent;
    }
    // The host hands out the interface that the id names.
    *service = static_cast<IQHostStateService*>(found);
    return code;
}

CQHostServiceStateMonitor::CQHostServiceStateMonitor(IQHostStateListener* target, OrnLogger* logger,
                                                     IQHostContext* host)
    : m_target(target), m_logger(logger)
{
    if (m_target == nullptr || host == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = QueryHostStateService(host, &m_service);
    if (OrnSucceeded(m_status)) {
        m_status = m_service->RegisterListener(this, &m_registration);
    }
}

CQHostServiceStateMonitor::~CQHostServiceStateMonitor()
{
    // Undoes the constructor in reverse: the registration goes before the service that issued it.
    ReleaseInterfacePtr(m_registration);
    ReleaseInterfacePtr(m_service);
}

bool ReadHostStateIsOn(IQHostStateService* service, OrnLogger* logger)
{
    std::uint32_t state = 0;
    const OrnCode code = service != nullptr ? service->GetState(&state) : rc::NotOpened;
    // Only state 1 counts as on; a successful read of 2 gives false without an error log.
    const bool on = OrnSucceeded(code) && state == 1;
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, OrnLogResult{code});
    }
    ORN_LOG_INFO(logger, on);
    return on;
}

bool CQHostServiceStateMonitor::IsOn() { return ReadHostStateIsOn(m_service, m_logger); }

OrnCode CQHostServiceStateMonitor::OnStateOn() { return Relay(true); }

OrnCode CQHostServiceStateMonitor::OnStateOff() { return Relay(false); }

OrnCode CQHostServiceStateMonitor::Relay(bool on)
{
    ORN_LOG_INFO(m_logger, on);
    if (m_target == nullptr) {
        ORN_LOG_WARNING(m_logger, on);
        return rc::Ok;
    }
    return on ? m_target->OnStateOn() : m_target->OnStateOff();
}
