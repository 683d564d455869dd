// Keeps one usage reporter alive while the plug-in runs: made and
// initialised at Start, shut down and deleted at Stop. Its service view
// answers the library's machine id (IQUsageReportingService).
//
// Start and Stop come from the controller's thread; GetMachineId from
// host-dispatcher threads at any time. A read takes its own share of the
// reporter under a short lock and calls it outside the lock, so the reporter
// is freed only after the last read that holds it (never under a running
// read), and Stop never waits behind a stream of reads.
#pragma once

#include "base/core/OrnInterface.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/CQUsageReportingComponentFactory.h"
#include "setup/IQUsageReporter.h"
#include "setup/IQUsageReportingService.h"

#include <memory>
#include <mutex>

class CQUsageReportingComponent final : public OrnRefCounted<IOrnRefCounted>, public IQUsageReportingService {
public:
    static constexpr char16_t kConfigFileName[] = u"zadudiz.xml";

    // factory null: the default one.
    explicit CQUsageReportingComponent(OrnLogger* logger, CQUsageReportingComponentFactory* factory = nullptr);

    IQUsageReportingService* GetServiceInterface() { return this; }
    // 0xE0010021 with a reporter already held; the folder's, the factory's
    // or Initialize's failure (after a failing Initialize the reporter stays
    // held until Stop).
    [[nodiscard]] OrnCode Start();
    // 0xE0010078 without a reporter; Shutdown's failure keeps it held.
    [[nodiscard]] OrnCode Stop();
    // 0xE0010045 without a reporter.
    [[nodiscard]] OrnCode GetMachineId(OrnWideString& out) override;

private:
    ~CQUsageReportingComponent() override;

    CQUsageReportingComponentFactory* m_factory;
    OrnLogger* m_logger;
    std::mutex m_lock; // guards m_reporter (the pointer, not the calls)
    std::shared_ptr<IQUsageReporter> m_reporter;
};
