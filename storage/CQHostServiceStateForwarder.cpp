/*
 * Turns the host's state events into small document patches. The constructor obtains the service,
 * Start registers this object as listener and writes the state of that moment, and later events
 * run through Relay into WriteInternetState, which builds a patch and hands it to the storage.
 * Stop or destruction gives the registration back, while the service is kept until destruction.
 */
#include "storage/CQHostServiceStateForwarder.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/CQHostServiceStateMonitor.h"

#include <memory>

static constexpr char16_t kOrnLogFileId[] = u"{E2A94C17-6D3B-4F08-B7C5-9D1E40F6A283}";

CQHostServiceStateForwarder::CQHostServiceStateForwarder(IQHostContext* host, IQDataStorage* storage,
                                                         OrnLogger* logger,
                                                         CQLocalStatePatchBuilderFactory* patchFactory)
    : m_patchFactory(patchFactory), m_storage(storage), m_logger(logger)
{
    // An early return here leaves m_service null, which Start later answers with NotOpened.
    if (host == nullptr || storage == nullptr || patchFactory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = QueryHostStateService(host, &m_service);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
    }
}

CQHostServiceStateForwarder::~CQHostServiceStateForwarder()
{
    // The registration came from the service, so it is released before the service is.
    ReleaseInterfacePtr(m_registration);
    ReleaseInterfacePtr(m_service);
}

OrnCode CQHostServiceStateForwarder::Start()
{
    ORN_LOG_INFO(m_logger);
    if (m_service == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::NotOpened});
        return rc::NotOpened;
    }
    // A repeated Start gives up the earlier registration before the pointer is filled again,
    // otherwise that reference would be lost.
    ReleaseInterfacePtr(m_registration);
    // Registering before the state is read means that a change after the reading still arrives as
    // an event.
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_service->RegisterListener(this, &m_registration));
    // When this write fails, Start returns the failure but the registration stays held until Stop,
    // another Start or destruction.
    ORN_RETURN_IF_FAILED_LOG(m_logger, WriteInternetState(IsOn()));
    return rc::Ok;
}

OrnCode CQHostServiceStateForwarder::Stop()
{
    ORN_LOG_INFO(m_logger);
    ReleaseInterfacePtr(m_registration);
    return rc::Ok;
}

bool CQHostServiceStateForwarder::IsOn()
{
    ORN_LOG_VERBOSE(m_logger);
    return ReadHostStateIsOn(m_service, m_logger);
}

OrnCode CQHostServiceStateForwarder::OnStateOn() { return Relay(true); }

OrnCode CQHostServiceStateForwarder::OnStateOff() { return Relay(false); }

OrnCode CQHostServiceStateForwarder::Relay(bool on)
{
    ORN_LOG_VERBOSE(m_logger, on);
    const OrnCode code = WriteInternetState(on);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQHostServiceStateForwarder::WriteInternetState(bool on)
{
    ORN_LOG_TRACE(m_logger, on);
    CQLocalStatePatchBuilder* created = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_patchFactory->CreatePatchBuilder(&created, m_logger));
    // Takes ownership at once, so the early returns below also free the builder.
    const std::unique_ptr<CQLocalStatePatchBuilder> builder(created);
    CQDataNode patch;
    ORN_RETURN_IF_FAILED_LOG(m_logger, builder->SetInternetState(patch, on));
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_storage->ApplyTree(patch, OrnStringRefBase<char16_t>{}, nullptr));
    return rc::Ok;
}
