#include "messaging/CQHostServiceStateMonitor.h"

#include "base/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{B5D0E7F4-1A2C-4B93-8E6F-47C9A3D12E58}";

OrnCode QueryHostStateService(IQHostContext* host, IQHostStateService** service)
{
    IOrnRefCounted* found = nullptr;
    const OrnCode code = host->QueryService(kIidQHostStateService, &found);
    if (OrnFailed(code)) {
        return code;
    }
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
    ReleaseInterfacePtr(m_registration);
    ReleaseInterfacePtr(m_service);
}

bool CQHostServiceStateMonitor::IsOn()
{
    std::uint32_t state = 0;
    const OrnCode code = m_service != nullptr ? m_service->GetState(&state) : rc::NotOpened;
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        ORN_LOG_INFO(m_logger, false);
        return false;
    }
    const bool on = state == 1;
    ORN_LOG_INFO(m_logger, on);
    return on;
}

OrnCode CQHostServiceStateMonitor::OnStateOn()
{
    ORN_LOG_INFO(m_logger);
    if (m_target == nullptr) {
        ORN_LOG_WARNING(m_logger);
        return rc::Ok;
    }
    return m_target->OnStateOn();
}

OrnCode CQHostServiceStateMonitor::OnStateOff()
{
    ORN_LOG_INFO(m_logger);
    if (m_target == nullptr) {
        ORN_LOG_WARNING(m_logger);
        return rc::Ok;
    }
    return m_target->OnStateOff();
}
