/*
 * Settles on a factory at construction, the caller's or else the singleton, and reads the id from
 * a source made anew for each question. With no factory at all, the code kept in m_status is what
 * GetMachineId returns.
 */
#include "storage/CQMachineIdProvider.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <memory>

static constexpr char16_t kOrnLogFileId[] = u"{3B0D6E21-8A5C-4F7B-9C14-E2A7D05B6C38}";

CQMachineIdProvider::CQMachineIdProvider(OrnLogger* logger, CQMachineIdProviderFactory* factory)
    : m_factory(factory), m_logger(logger)
{
    if (m_factory == nullptr) {
        // m_factoryRef holds the singleton's reference while m_factory is the pointer used in both
        // cases. A caller's factory is not held, so it must outlive the provider.
        m_factoryRef = CQFactorySingleton<CQMachineIdProviderFactory>::Instance();
        m_factory = m_factoryRef.Get();
        if (m_factory == nullptr) {
            m_status = rc::OutOfMemory;
        }
    }
}

OrnCode CQMachineIdProvider::GetMachineId(OrnWideString& out)
{
    if (m_factory == nullptr) {
        return m_status;
    }
    std::unique_ptr<IQMachineIdSource> source;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateMachineIdSource(m_logger, source));
    ORN_RETURN_IF_FAILED_LOG(m_logger, source->Initialize());
    OrnWideString id;
    OrnCode code = source->GetMachineId(id);
    if (OrnSucceeded(code)) {
        code = out.Assign(id);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The derived id, never the host's own.
    ORN_LOG_TRACE(m_logger, out.View());
    return rc::Ok;
}
