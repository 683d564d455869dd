#include "base/machine/OrnEnvironmentService.h"

#include "base/machine/OrnProcessInfo.h"
#include "base/machine/OrnProfileListEnumerator.h"
#include "platform/machine/OrnBasWinProcess.h"
#include "platform/machine/OrnEnvironment.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {


OrnCode ToOutput(IOrnString& out, const std::u16string& text)
{
    return out.Assign(text.data(), text.size());
}

OrnCode ToWide(OrnWideString& out, const std::u16string& text)
{
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

// Writable references have no assign operation: resize, then copy.
OrnCode ToReference(OrnMutableStringRefBase2& out, std::u16string_view text)
{
    const OrnCode code = out.SetLength(text.size());
    if (OrnFailed(code)) {
        return code;
    }
    if (!text.empty()) {
        std::memcpy(out.WideData(), text.data(), text.size() * sizeof(char16_t));
    }
    return rc::Ok;
}

template <class Query>
OrnCode TextQuery(IOrnString& out, Query query)
{
    std::u16string text;
    const OrnCode code = query(text);
    return OrnFailed(code) ? code : ToOutput(out, text);
}

} // namespace

OrnCode OrnEnvironmentService::GetComputerName(IOrnString& out)
{
    return TextQuery(out, [](std::u16string& t) { return OrnEnvironment::GetComputername(t); });
}

OrnCode OrnEnvironmentService::GetHostName(IOrnString& out)
{
    return TextQuery(out, [](std::u16string& t) { return OrnEnvironment::GetHostName(t); });
}

std::uint32_t OrnEnvironmentService::GetOsPlatformValue() { return OrnEnvironment::GetOsInfoData()[133]; }

OrnCode OrnEnvironmentService::RunProcess(std::int32_t& exitCode, OrnWideStringRef application,
                                          OrnWideStringRef commandLine, std::int32_t timeoutMs)
{
    exitCode = 0;
    OrnBasWinProcess process;
    OrnCode code = process.Create(application.View(), commandLine.View(), nullptr, nullptr, 0, u"");
    if (OrnSucceeded(code)) {
        code = process.WaitForProcessToStop(timeoutMs);
        if (OrnSucceeded(code)) {
            code = process.GetProcessExitCode(exitCode);
        }
    }
    // A child that did not end in time is still collected when it ends.
    process.Free();
    return code;
}

OrnCode OrnEnvironmentService::GetSpecialFolder(std::uint32_t folder, OrnWideString& out)
{
    std::u16string text;
    const OrnCode code = OrnEnvironment::GetSpecialFolder(folder, text);
    return OrnFailed(code) ? code : ToWide(out, text);
}

OrnCode OrnEnvironmentService::GetCommandLineArgs(IOrnString& out)
{
    return TextQuery(out, [](std::u16string& t) { return OrnEnvironment::GetCommandLineArgs(t); });
}

OrnCode OrnEnvironmentService::GetSystemUpTime(std::uint64_t& out) { return OrnEnvironment::GetSystemUpTime(out); }

OrnCode OrnEnvironmentService::GetOsVersion(OrnOsVersionRecord& out)
{
    const OrnEnvironment::OsInfoRecord& r = OrnEnvironment::GetOsInfoData();
    out.build = r[3];
    out.value137 = r[137];
    out.server = OrnEnvironment::OsInfo::IsServerOs() ? 1 : 0;
    out.major = r[1];
    out.minor = r[2];
    return rc::Ok;
}

OrnCode OrnEnvironmentService::CreateProfileEnumerator(std::unique_ptr<IOrnStringPairEnumerator>& out)
{
    return OrnProfileListEnumerator::Create(out);
}

OrnCode OrnEnvironmentService::GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                       OrnWideStringRef sid, OrnWideStringRef userName,
                                                       OrnWideStringRef profileFolder)
{
    std::u16string text;
    const OrnCode code =
        OrnEnvironment::GetSpecialFolderForUser(folder, text, sid.View(), userName.View(), profileFolder.View());
    return OrnFailed(code) ? code : ToWide(out, text);
}

OrnCode OrnEnvironmentService::GetSpecialFolderForUser(std::uint32_t folder, OrnWideString& out,
                                                       OrnWideStringRef user)
{
    std::u16string text;
    const OrnCode code = OrnEnvironment::GetSpecialFolderForUser(folder, text, user.View());
    return OrnFailed(code) ? code : ToWide(out, text);
}

OrnCode OrnEnvironmentService::GetDnsDomain(IOrnString& out)
{
    return TextQuery(out, [](std::u16string& t) { return OrnEnvironment::GetDnsDomain(t); });
}

bool OrnEnvironmentService::IsWindows2k() { return OrnEnvironment::OsInfo::IsWindows2k(); }
bool OrnEnvironmentService::IsWindowsXP() { return OrnEnvironment::OsInfo::IsWindowsXP(); }
bool OrnEnvironmentService::IsWindowsServer2k3() { return OrnEnvironment::OsInfo::IsWindowsServer2k3(); }
bool OrnEnvironmentService::IsWindowsVista() { return OrnEnvironment::OsInfo::IsWindowsVista(); }
bool OrnEnvironmentService::IsWindowsVistaOrHigher() { return OrnEnvironment::OsInfo::IsWindowsVistaOrHigher(); }
bool OrnEnvironmentService::IsWindowsServer2k8() { return OrnEnvironment::OsInfo::IsWindowsServer2k8(); }
bool OrnEnvironmentService::IsWindows7() { return OrnEnvironment::OsInfo::IsWindows7(); }
bool OrnEnvironmentService::IsWindowsServer2k8R2() { return OrnEnvironment::OsInfo::IsWindowsServer2k8R2(); }
bool OrnEnvironmentService::IsWindows8() { return OrnEnvironment::OsInfo::IsWindows8(); }
bool OrnEnvironmentService::IsWindows8_1() { return OrnEnvironment::OsInfo::IsWindows8_1(); }
bool OrnEnvironmentService::IsWindowsServer2012() { return OrnEnvironment::OsInfo::IsWindowsServer2012(); }

bool OrnEnvironmentService::IsWindows10()
{
    const OrnEnvironment::OsInfoRecord& r = OrnEnvironment::GetOsInfoData();
    return r[0] == 1 && r[1] == 10 && r[2] == 0 && OrnEnvironment::OsInfo::IsWorkstationOs();
}

bool OrnEnvironmentService::IsWindows10Server()
{
    return OrnEnvironment::OsInfo::IsServerOs() && OrnEnvironment::GetOsInfoData()[1] == 10;
}

bool OrnEnvironmentService::IsHomeEditionOs() { return OrnEnvironment::OsInfo::IsHomeEditionOs(); }
bool OrnEnvironmentService::IsWebEditionOs() { return OrnEnvironment::OsInfo::IsWebEditionOs(); }
bool OrnEnvironmentService::IsDataCenterEditionOs() { return OrnEnvironment::OsInfo::IsDataCenterEditionOs(); }
bool OrnEnvironmentService::IsStorageServerEditionOs() { return OrnEnvironment::OsInfo::IsStorageServerEditionOs(); }
bool OrnEnvironmentService::IsEnterpriseEditionOs() { return OrnEnvironment::OsInfo::IsEnterpriseEditionOs(); }
std::uint32_t OrnEnvironmentService::GetOsInfoValue137() { return OrnEnvironment::GetOsInfoData()[137]; }
std::uint32_t OrnEnvironmentService::GetOsInfoValue138() { return OrnEnvironment::GetOsInfoData()[138]; }

OrnCode OrnEnvironmentService::GetOwnModuleDirectory(OrnMutableStringRefBase2& out)
{
    OrnWideString dir;
    const OrnCode code = ::GetOwnModuleDirectory(dir);
    return OrnFailed(code) ? code : ToReference(out, {dir.Data(), static_cast<std::size_t>(dir.Length())});
}

OrnCode OrnEnvironmentService::GetOwnModulePath(OrnMutableStringRefBase2& out)
{
    OrnWideString path;
    const OrnCode code = ::GetOwnModulePath(path);
    return OrnFailed(code) ? code : ToReference(out, {path.Data(), static_cast<std::size_t>(path.Length())});
}

bool OrnEnvironmentService::IsWinInSafeMode() { return OrnEnvironment::IsWinInSafeMode(); }

OrnCode OrnEnvironmentService::GetProcessName(std::uint32_t processId, OrnWideString& out)
{
    return GetProcessNameById(processId, out);
}

OrnCode OrnEnvironmentService::GetFileNameOfPath(OrnMutableStringRefBase2& out, OrnWideStringRef path)
{
    const std::u16string_view p = path.View();
    const std::size_t sep = p.find_last_of(u"\\/");
    return ToReference(out, sep == std::u16string_view::npos ? p : p.substr(sep + 1));
}

OrnCode OrnEnvironmentService::GetSessionIdForProcess(std::uint32_t& out, std::uint32_t processId)
{
    return OrnEnvironment::GetSessionIdForProcess(out, processId);
}

OrnCode OrnEnvironmentService::GetUserSidOfProcess(std::uint32_t process, OrnMutableStringRefBase2& out)
{
    std::u16string sid;
    const OrnCode code = OrnEnvironment::detail::GetWinUsernameSid(process, sid);
    return OrnFailed(code) ? code : ToReference(out, sid);
}
