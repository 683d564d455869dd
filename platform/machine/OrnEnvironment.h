// The system library's environment queries, answered from Linux for the
// simulated machine: names, folders, the command line, the up-time, the OS
// information record, sessions and users of processes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace OrnEnvironment {

// Counted set-up of the environment for a module that imports it: every
// successful InitializeEnvironment is balanced by one DestroyEnvironment.
// The queries below need no set-up on Linux; the count lets callers and
// tests see that set-up and tear-down balance.
[[nodiscard]] std::int32_t InitializeEnvironment();
// Ignored when the environment is not set up.
void DestroyEnvironment();
std::uint32_t EnvironmentInitCount();
// While set to a negative code, InitializeEnvironment fails with it and
// counts nothing; 0 ends that (tests only).
void SetEnvironmentInitFailureForTesting(std::int32_t code);
// While set, InitializeEnvironment throws std::bad_alloc and counts nothing,
// as an allocation failing inside a set-up step would (tests only).
void SetEnvironmentInitThrowForTesting(bool enabled);

// Special folders (Windows-form paths on the simulated machine; the per-user
// ones lie in the user's profile folder, see MachineUsers).
enum SpecialFolder : std::uint32_t {
    ProgramFiles = 1,   // C:\Program Files
    AppData = 2,        // <profile>\AppData\Roaming
    System = 3,         // C:\Windows\System32
    Temp = 4,           // <profile>\AppData\Local\Temp
    Profile = 5,        // <profile>
    Windows = 6,        // C:\Windows
    CommonAppData = 20, // C:\ProgramData
    LocalAppData = 21,  // <profile>\AppData\Local
};

[[nodiscard]] std::int32_t GetMaxPathLength(std::uint32_t& out, std::uint32_t flags);

// The host name as `hostname` prints it.
[[nodiscard]] std::int32_t GetHostName(std::u16string& out);
// The first label of the host name in upper case, at most 15 characters.
[[nodiscard]] std::int32_t GetComputername(std::u16string& out);
// The part of the host name after its first dot; else the "domain" (or first
// "search") entry of /etc/resolv.conf; else empty. Never asks the network.
[[nodiscard]] std::int32_t GetDnsDomain(std::u16string& out);
// This process's arguments after the program, joined by spaces, each quoted
// by the Windows rules when it needs it.
[[nodiscard]] std::int32_t GetCommandLineArgs(std::u16string& out);
// Milliseconds since boot.
[[nodiscard]] std::int32_t GetSystemUpTime(std::uint64_t& out);

// The folder of the calling account (its effective uid).
[[nodiscard]] std::int32_t GetSpecialFolder(std::uint32_t folder, std::u16string& out);
// `user` is a security identifier or a login name.
[[nodiscard]] std::int32_t GetSpecialFolderForUser(std::uint32_t folder, std::u16string& out,
                                                   std::u16string_view user);
// The three-text form: a non-empty profile folder is used as the profile;
// else the security identifier, else the login name names the user.
[[nodiscard]] std::int32_t GetSpecialFolderForUser(std::uint32_t folder, std::u16string& out,
                                                   std::u16string_view sid, std::u16string_view userName,
                                                   std::u16string_view profileFolder);

bool IsWinInSafeMode();

// Replaces %NAME% (case-insensitive) with the machine's variables (SystemRoot,
// windir, SystemDrive, ProgramData, ALLUSERSPROFILE, ProgramFiles,
// USERPROFILE, TEMP, TMP, COMPUTERNAME, USERNAME), else with the process
// environment; unknown names and a lone % stay as they are.
[[nodiscard]] std::int32_t WinExpandString(std::u16string_view in, std::u16string& out);

// The audit session of the process; 0 (the services' session) when it has none.
[[nodiscard]] std::int32_t GetSessionIdForProcess(std::uint32_t& out, std::uint32_t processId);

// The OS information record, read as 32-bit fields by index: 0 kind (1),
// 1 major, 2 minor, 3 build, 133 processor architecture (9, x64), 137 product
// type (1 workstation, 3 server), 138 suite mask.
using OsInfoRecord = std::array<std::uint32_t, 139>;
const OsInfoRecord& GetOsInfoData();

class OsInfo {
public:
    static bool IsWorkstationOs();
    static bool IsServerOs();
    static bool IsWindows2k();
    static bool IsWindowsXP();
    static bool IsWindowsXPOrHigher();
    static bool IsWindowsServer2k3();
    static bool IsWindowsVista();
    static bool IsWindowsVistaOrHigher();
    static bool IsWindowsServer2k8();
    static bool IsWindows7();
    static bool IsWindowsServer2k8R2();
    static bool IsWindows8();
    static bool IsWindows8_1();
    static bool IsWindowsServer2012();
    static bool IsHomeEditionOs();
    static bool IsWebEditionOs();
    static bool IsDataCenterEditionOs();
    static bool IsStorageServerEditionOs();
    static bool IsEnterpriseEditionOs();

    // The simulated machine reports Windows 10 (10.0.19045) on a workstation.
    // Tests may replace the record; nullptr restores it.
    static void SetRecordForTesting(const OsInfoRecord* record);
};

namespace detail {
// The security identifier of the effective user of a process (MachineUsers).
[[nodiscard]] std::int32_t GetWinUsernameSid(std::uint32_t processId, std::u16string& out);
} // namespace detail

} // namespace OrnEnvironment
