// The module's client of the usage-reporting library "ornrepliba.dll", which
// lies next to the module and is loaded by absolute path and bound by name.
//
// Every operation holds the machine-wide named mutex
// "FE2C94B9-9EE2-4EBB-91A8-5C5410D6779D" (waiting without limit) and, in
// the process, one process-local lock, which also guards the process-wide
// count of initialised reporters when the named mutex cannot be had.
#pragma once

#include "base/strings/OrnWideString.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/reporting/OrnReportingLibrary.h"
#include "platform/sys/OrnBasSharedLibraryLoader.h"
#include "platform/sys/OrnBasWinMutex.h"
#include "setup/IQUsageReporter.h"
#include "storage/CQBuildNumberProviderFactory.h"

#include <cstdint>
#include <string_view>

class CQUsageReporter final : public IQUsageReporter {
public:
    static constexpr char16_t kMutexName[] = u"FE2C94B9-9EE2-4EBB-91A8-5C5410D6779D";
    static constexpr char16_t kLibraryName[] = u"ornrepliba.dll";

    // configPath may be empty. buildNumberFactory null: the default one.
    CQUsageReporter(std::u16string_view configPath, OrnLogger* logger,
                    CQBuildNumberProviderFactory* buildNumberFactory = nullptr);
    ~CQUsageReporter() override;
    CQUsageReporter(const CQUsageReporter&) = delete;
    CQUsageReporter& operator=(const CQUsageReporter&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] OrnCode Initialize() override;
    [[nodiscard]] OrnCode SendRegularReport() override;
    [[nodiscard]] OrnCode SendEventReport(std::int32_t id, std::u16string_view text) override;
    [[nodiscard]] OrnCode GetMachineId(OrnWideString& out) override;
    [[nodiscard]] OrnCode Shutdown() override;

    // The process-wide count of initialised reporters, for tests.
    static std::uint32_t InitCountForTesting();

private:
    class Serialised;

    [[nodiscard]] OrnCode ShutdownLocked();
    void ForgetFunctions();

    OrnCode m_status = 0;
    OrnLogger* m_logger;
    OrnWideString m_configPath;
    OrnBasSharedLibraryLoader m_library;
    std::uint8_t m_initialized = 0;
    CQBuildNumberProviderFactory* m_buildNumberFactory;
    OrnRLInitialization5Fn m_initialization = nullptr;
    OrnRLRegularReport5Fn m_regularReport = nullptr;
    OrnRLEventReport5Fn m_eventReport = nullptr;
    OrnRLDestroyFn m_destroy = nullptr;
    OrnRLGetMachineId2Fn m_getMachineId = nullptr;
    OrnBasWinMutex m_mutex;
};
