// System facts that components receive from the composition root: the OS
// version and its tests, user profiles and their folders, the module's own
// location, and names, sessions and users of processes.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/IOrnStringPairEnumerator.h"
#include "base/strings/OrnWideString.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstdint>
#include <memory>

struct OrnOsVersionRecord {
    std::uint32_t build = 0;
    std::uint32_t value137 = 0;
    std::uint8_t server = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
};

class IOrnSystemInfo {
public:
    [[nodiscard]] virtual OrnCode GetOsVersion(OrnOsVersionRecord& out) = 0;
    [[nodiscard]] virtual OrnCode CreateProfileEnumerator(std::unique_ptr<IOrnStringPairEnumerator>& out) = 0;
    [[nodiscard]] virtual OrnCode GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                          OrnWideStringRef sid, OrnWideStringRef userName,
                                                          OrnWideStringRef profileFolder) = 0;
    [[nodiscard]] virtual OrnCode GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                          OrnWideStringRef user) = 0;
    [[nodiscard]] virtual OrnCode GetDnsDomain(IOrnString& out) = 0;
    virtual bool IsWindows2k() = 0;
    virtual bool IsWindowsXP() = 0;
    virtual bool IsWindowsServer2k3() = 0;
    virtual bool IsWindowsVista() = 0;
    virtual bool IsWindowsVistaOrHigher() = 0;
    virtual bool IsWindowsServer2k8() = 0;
    virtual bool IsWindows7() = 0;
    virtual bool IsWindowsServer2k8R2() = 0;
    virtual bool IsWindows8() = 0;
    virtual bool IsWindows8_1() = 0;
    virtual bool IsWindowsServer2012() = 0;
    virtual bool IsWindows10() = 0;
    virtual bool IsWindows10Server() = 0;
    virtual bool IsHomeEditionOs() = 0;
    virtual bool IsWebEditionOs() = 0;
    virtual bool IsDataCenterEditionOs() = 0;
    virtual bool IsStorageServerEditionOs() = 0;
    virtual bool IsEnterpriseEditionOs() = 0;
    virtual std::uint32_t GetOsInfoValue137() = 0;
    virtual std::uint32_t GetOsInfoValue138() = 0;
    [[nodiscard]] virtual OrnCode GetOwnModuleDirectory(OrnMutableStringRefBase2& out) = 0;
    [[nodiscard]] virtual OrnCode GetOwnModulePath(OrnMutableStringRefBase2& out) = 0;
    virtual bool IsWinInSafeMode() = 0;
    [[nodiscard]] virtual OrnCode GetProcessName(std::uint32_t processId, OrnWideString& out) = 0;
    [[nodiscard]] virtual OrnCode GetFileNameOfPath(OrnMutableStringRefBase2& out, OrnWideStringRef path) = 0;
    [[nodiscard]] virtual OrnCode GetSessionIdForProcess(std::uint32_t& out, std::uint32_t processId) = 0;
    // The process is named by its id on this machine.
    [[nodiscard]] virtual OrnCode GetUserSidOfProcess(std::uint32_t process,
                                                      OrnMutableStringRefBase2& out) = 0;
    // After the 32 operations, whose slots are fixed.
    virtual ~IOrnSystemInfo() = default;
};
