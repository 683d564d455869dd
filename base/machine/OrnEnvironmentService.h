// The environment service: both query interfaces over the system library,
// the process functions and the profile list. Stateless; not counted: its
// creator owns and deletes it.
#pragma once

#include "base/machine/IOrnEnvironmentInfo.h"
#include "base/machine/IOrnSystemInfo.h"

class OrnEnvironmentService : public virtual IOrnEnvironmentInfo, public IOrnSystemInfo {
public:
    OrnEnvironmentService() = default;
    ~OrnEnvironmentService() override = default;

    [[nodiscard]] OrnCode GetComputerName(IOrnString& out) override;
    [[nodiscard]] OrnCode GetHostName(IOrnString& out) override;
    std::uint32_t GetOsPlatformValue() override;
    [[nodiscard]] OrnCode RunProcess(std::int32_t& exitCode, OrnWideStringRef application,
                                     OrnWideStringRef commandLine, std::int32_t timeoutMs) override;
    [[nodiscard]] OrnCode GetSpecialFolder(std::uint32_t folder, OrnWideString& out) override;
    [[nodiscard]] OrnCode GetCommandLineArgs(IOrnString& out) override;
    [[nodiscard]] OrnCode GetSystemUpTime(std::uint64_t& out) override;

    [[nodiscard]] OrnCode GetOsVersion(OrnOsVersionRecord& out) override;
    [[nodiscard]] OrnCode CreateProfileEnumerator(std::unique_ptr<IOrnStringPairEnumerator>& out) override;
    [[nodiscard]] OrnCode GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                  OrnWideStringRef sid, OrnWideStringRef userName,
                                                  OrnWideStringRef profileFolder) override;
    [[nodiscard]] OrnCode GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                  OrnWideStringRef user) override;
    [[nodiscard]] OrnCode GetDnsDomain(IOrnString& out) override;
    bool IsWindows2k() override;
    bool IsWindowsXP() override;
    bool IsWindowsServer2k3() override;
    bool IsWindowsVista() override;
    bool IsWindowsVistaOrHigher() override;
    bool IsWindowsServer2k8() override;
    bool IsWindows7() override;
    bool IsWindowsServer2k8R2() override;
    bool IsWindows8() override;
    bool IsWindows8_1() override;
    bool IsWindowsServer2012() override;
    bool IsWindows10() override;
    bool IsWindows10Server() override;
    bool IsHomeEditionOs() override;
    bool IsWebEditionOs() override;
    bool IsDataCenterEditionOs() override;
    bool IsStorageServerEditionOs() override;
    bool IsEnterpriseEditionOs() override;
    std::uint32_t GetOsInfoValue137() override;
    std::uint32_t GetOsInfoValue138() override;
    [[nodiscard]] OrnCode GetOwnModuleDirectory(OrnMutableStringRefBase2& out) override;
    [[nodiscard]] OrnCode GetOwnModulePath(OrnMutableStringRefBase2& out) override;
    bool IsWinInSafeMode() override;
    [[nodiscard]] OrnCode GetProcessName(std::uint32_t processId, OrnWideString& out) override;
    [[nodiscard]] OrnCode GetFileNameOfPath(OrnMutableStringRefBase2& out, OrnWideStringRef path) override;
    [[nodiscard]] OrnCode GetSessionIdForProcess(std::uint32_t& out, std::uint32_t processId) override;
    [[nodiscard]] OrnCode GetUserSidOfProcess(std::uint32_t process, OrnMutableStringRefBase2& out) override;
};
