/*
 * Holds one usage reporter between Start and Stop and lets other threads read the machine id
 * through it. Start builds the configuration path in the module's folder, has the factory make the
 * reporter, publishes it in m_reporter and then initialises it. Stop and GetMachineId copy the
 * shared pointer under m_lock and call the reporter after releasing it.
 */
#include "setup/CQUsageReportingComponent.h"

#include "base/components/OwnModuleFolder.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <mutex>
#include <new>
#include <string>

static constexpr char16_t kOrnLogFileId[] = u"2309A6EB-C464-49D6-BDC7-7493D6660DF5";

namespace {
constexpr OrnCode kAlreadyStarted = orncode::AlreadyStarted;
constexpr OrnCode kNotStarted = orncode::NotOpened;
constexpr OrnCode kNoReporter = orncode::BadData;
} // namespace

CQUsageReportingComponent::CQUsageReportingComponent(OrnLogger* logger, CQUsageReportingComponentFactory* factory)
    : m_factory(factory != nullptr ? factory : GetUsageReportingComponentFactory()), m_logger(logger)
{
}

CQUsageReportingComponent::~CQUsageReportingComponent() = default;

OrnCode CQUsageReportingComponent::Start()
{
    ORN_LOG_INFO(m_logger);
    // Start and Stop come from one thread; the lock only orders the pointer
    // against reads.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_reporter != nullptr) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{kAlreadyStarted});
            return kAlreadyStarted;
        }
    }
    std::u16string folder;
    OrnCode code = OwnModuleFolder(folder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    std::u16string path;
    try {
        path = folder;
        if (!path.empty() && path.back() != u'\\') {
            path.push_back(u'\\');
        }
        path.append(kConfigFileName);
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    if (m_factory == nullptr) {
        return rc::OutOfMemory;
    }
    IQUsageReporter* reporter = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateReporter(path, m_logger, &reporter));
    std::shared_ptr<IQUsageReporter> held;
    // If the control block cannot be allocated, shared_ptr::reset deletes the reporter itself
    // before throwing, so the catch has nothing to free.
    try {
        held.reset(reporter);
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporter = held;
    }
    // Runs without m_lock, because Initialize loads a library and may wait for other processes; a
    // read in the meantime waits in the reporter, not here.
    ORN_RETURN_IF_FAILED_LOG(m_logger, held->Initialize());
    return rc::Ok;
}

OrnCode CQUsageReportingComponent::Stop()
{
    ORN_LOG_INFO(m_logger);
    std::shared_ptr<IQUsageReporter> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        held = m_reporter;
    }
    if (held == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kNotStarted});
        return kNotStarted;
    }
    // The pointer is dropped only after a successful Shutdown, so a failed one can be repeated on
    // the same reporter.
    ORN_RETURN_IF_FAILED_LOG(m_logger, held->Shutdown());
    // The guard is declared after held and so unlocks first; if held is the last share, the
    // reporter is destroyed outside the lock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_reporter.reset();
    return rc::Ok;
}

OrnCode CQUsageReportingComponent::GetMachineId(OrnWideString& out)
{
    std::shared_ptr<IQUsageReporter> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        held = m_reporter;
    }
    if (held == nullptr) {
        return kNoReporter;
    }
    // After a Stop that ran meanwhile, the reporter answers 0xE0010078.
    return held->GetMachineId(out);
}
