/*
 * Answers Windows-style questions about the machine from Linux sources: gethostname, files under
 * /proc, /etc/resolv.conf, the boot clock and MachineUsers. Results leave through a reference,
 * with a status code as the return value; text read from Linux is handled as UTF-8 and converted
 * to UTF-16 at the end. The OS version tests instead read one shared record guarded by g_osMutex.
 * Folder queries first settle on a profile folder and then share FolderFromProfile, while
 * WinExpandString takes its built-in values from MachineVariable.
 */
#include "platform/machine/OrnEnvironment.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineUsers.h"
#include "platform/sys/OrnUtfCodec.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace code = machine::code;

namespace OrnEnvironment {
namespace {

constexpr std::uint32_t kMaxPath = 32767;

// Fields not set here are zero. The 1 in field 137 makes the default a workstation, and 0x100 in
// field 138 matches none of the masks that the OsInfo edition tests use, so those return false by
// default.
OsInfoRecord MakeDefaultRecord()
{
    OsInfoRecord r {};
    r[0] = 1;
    r[1] = 10;
    r[2] = 0;
    r[3] = 19045;
    r[133] = 9;
    r[137] = 1;
    r[138] = 0x100; // VER_SUITE_SINGLEUSERTS
    return r;
}

std::mutex g_osMutex;
OsInfoRecord g_record = MakeDefaultRecord();

// Returns a copy, so the lock is held just for the copying and SetRecordForTesting cannot change
// the record halfway through a comparison of major and minor.
OsInfoRecord Record()
{
    std::lock_guard<std::mutex> lock(g_osMutex);
    return g_record;
}

bool Version(std::uint32_t major, std::uint32_t minor)
{
    const OsInfoRecord r = Record();
    return r[1] == major && r[2] == minor;
}

// The minor number counts just when the majors are equal: 10.0 is at least 6.1 because 10 > 6,
// although 0 < 1.
bool AtLeast(std::uint32_t major, std::uint32_t minor)
{
    const OsInfoRecord r = Record();
    return r[1] > major || (r[1] == major && r[2] >= minor);
}

bool Suite(std::uint32_t mask) { return (Record()[138] & mask) != 0; }

std::string HostName()
{
    // gethostname need not terminate a name it cuts short; the zeroed last byte, withheld from the
    // call, ends the string in that case.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) {
        return std::string();
    }
    return buf;
}

std::string ReadFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    // ok tells whether the file opened, so callers can tell an empty file from a missing one; the
    // text is empty for both.
    ok = static_cast<bool>(in);
    std::ostringstream s;
    // Copying the stream buffer reads to the end without asking for a size, which matters because
    // files under /proc report a size of 0.
    s << in.rdbuf();
    return s.str();
}

// Quoting by the rules that the Windows argument parser undoes.
std::string QuoteArgument(const std::string& arg)
{
    // An empty argument is quoted too, since it would otherwise vanish from the joined command
    // line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    // Backslashes are held back until the next character shows how to write them: unchanged before
    // an ordinary character, doubled before a quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The extra backslash escapes the quote itself: one backslash and a quote in the input
            // come out as three backslashes and a quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

// The machine-wide folders ignore the profile. An unknown folder number leaves out as it was.
std::int32_t FolderFromProfile(std::uint32_t folder, const std::u16string& profile, std::u16string& out)
{
    switch (folder) {
    case ProgramFiles: out = u"C:\\Program Files"; return code::Ok;
    case AppData: out = profile + u"\\AppData\\Roaming"; return code::Ok;
    case System: out = u"C:\\Windows\\System32"; return code::Ok;
    case Temp: out = profile + u"\\AppData\\Local\\Temp"; return code::Ok;
    case Profile: out = profile; return code::Ok;
    case Windows: out = u"C:\\Windows"; return code::Ok;
    case CommonAppData: out = u"C:\\ProgramData"; return code::Ok;
    case LocalAppData: out = profile + u"\\AppData\\Local"; return code::Ok;
    default: return code::Win32(code::kErrorInvalidParameter);
    }
}

// The text is tried as a security identifier first, and as a login name if that fails.
bool UidOfUser(std::u16string_view user, uid_t& uid)
{
    const std::string narrow = orn::utf::Utf16ToUtf8(user);
    return machine::MachineUsers::UidOfSid(narrow, uid) || machine::MachineUsers::UidOfUserName(narrow, uid);
}

std::string Lower(std::string s)
{
    for (char& c : s) {
        // tolower accepts values of unsigned char, so a negative char has to be converted before
        // the call.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Returning false sends WinExpandString on to the process environment; that also happens for
// computername when the host name cannot be read.
bool MachineVariable(const std::string& name, std::u16string& value)
{
    const std::string n = Lower(name);
    const uid_t uid = geteuid();
    if (n == "systemroot" || n == "windir") {
        value = u"C:\\Windows";
    } else if (n == "systemdrive") {
        value = u"C:";
    } else if (n == "programdata" || n == "allusersprofile") {
        value = u"C:\\ProgramData";
    } else if (n == "programfiles") {
        value = u"C:\\Program Files";
    } else if (n == "userprofile") {
        value = machine::MachineUsers::ProfileFolderOfUid(uid);
    } else if (n == "temp" || n == "tmp") {
        value = machine::MachineUsers::ProfileFolderOfUid(uid) + u"\\AppData\\Local\\Temp";
    } else if (n == "computername") {
        return OrnSucceeded(GetComputername(value));
    } else if (n == "username") {
        value = orn::utf::Utf8ToUtf16(machine::MachineUsers::UserNameOfUid(uid));
    } else {
        return false;
    }
    return true;
}

} // namespace

std::int32_t GetMaxPathLength(std::uint32_t& out, std::uint32_t)
{
    out = kMaxPath;
    return code::Ok;
}

std::int32_t GetHostName(std::u16string& out)
{
    const std::string host = HostName();
    if (host.empty()) {
        // An empty host name can arrive while errno is 0; EINVAL then gives the failure a cause.
        return code::FromErrno(errno == 0 ? EINVAL : errno);
    }
    out = orn::utf::Utf8ToUtf16(host);
    return code::Ok;
}

std::int32_t GetComputername(std::u16string& out)
{
    std::string host = HostName();
    if (host.empty()) {
        return code::FromErrno(errno == 0 ? EINVAL : errno);
    }
    // The cut to 15 counts UTF-8 bytes: build-server-alpha.example.org becomes build-server-al,
    // then BUILD-SERVER-AL.
    host = host.substr(0, host.find('.')).substr(0, 15);
    for (char& c : host) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    out = orn::utf::Utf8ToUtf16(host);
    return code::Ok;
}

std::int32_t GetDnsDomain(std::u16string& out)
{
    const std::string host = HostName();
    // A dot in the host name settles the answer: pc.example.org gives example.org, and resolv.conf
    // is not read.
    if (const auto dot = host.find('.'); dot != std::string::npos) {
        out = orn::utf::Utf8ToUtf16(host.substr(dot + 1));
        return code::Ok;
    }
    bool ok = false;
    std::istringstream conf(ReadFile("/etc/resolv.conf", ok));
    std::string line;
    std::string search;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string word;
        std::string value;
        // Just the first value of a line is taken, so "search a.example b.example" contributes
        // a.example.
        words >> word >> value;
        // A domain entry wins at once, even below a search line; the search value is merely kept
        // in case no domain entry turns up.
        if (word == "domain" && !value.empty()) {
            out = orn::utf::Utf8ToUtf16(value);
            return code::Ok;
        }
        if (word == "search" && search.empty()) {
            search = value;
        }
    }
    // With no entry or no readable file this is empty, and the call still succeeds.
    out = orn::utf::Utf8ToUtf16(search);
    return code::Ok;
}

std::int32_t GetCommandLineArgs(std::u16string& out)
{
    bool ok = false;
    const std::string raw = ReadFile("/proc/self/cmdline", ok);
    if (!ok) {
        return code::FromErrno(errno);
    }
    std::string joined;
    std::size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        // Arguments are separated by zero bytes. Two in a row enclose an empty argument, which is
        // kept; a last argument without a terminator runs to the end of the text.
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        // The first entry is the program itself and is dropped.
        if (!first) {
            if (!joined.empty()) {
                joined.push_back(' ');
            }
            joined += QuoteArgument(raw.substr(start, end - start));
        }
        first = false;
        start = end + 1;
    }
    out = orn::utf::Utf8ToUtf16(joined);
    return code::Ok;
}

std::int32_t GetSystemUpTime(std::uint64_t& out)
{
    timespec ts {};
    // CLOCK_BOOTTIME also counts time spent suspended, unlike CLOCK_MONOTONIC.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
        return code::FromErrno(errno);
    }
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12000 + 345 = 12345.
    out = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return code::Ok;
}

std::int32_t GetSpecialFolder(std::uint32_t folder, std::u16string& out)
{
    return FolderFromProfile(folder, machine::MachineUsers::ProfileFolderOfUid(geteuid()), out);
}

std::int32_t GetSpecialFolderForUser(std::uint32_t folder, std::u16string& out, std::u16string_view user)
{
    uid_t uid = 0;
    // The user must resolve even when the folder does not depend on a profile, so an unknown user
    // fails for Windows or System as well.
    if (!UidOfUser(user, uid)) {
        return code::Win32(code::kErrorNoneMapped);
    }
    return FolderFromProfile(folder, machine::MachineUsers::ProfileFolderOfUid(uid), out);
}

std::int32_t GetSpecialFolderForUser(std::uint32_t folder, std::u16string& out, std::u16string_view sid,
                                     std::u16string_view userName, std::u16string_view profileFolder)
{
    if (!profileFolder.empty()) {
        return FolderFromProfile(folder, std::u16string(profileFolder), out);
    }
    // A non-empty sid that cannot be resolved fails here; userName is not tried after it.
    return GetSpecialFolderForUser(folder, out, sid.empty() ? userName : sid);
}

bool IsWinInSafeMode() { return false; }

std::int32_t WinExpandString(std::u16string_view in, std::u16string& out)
{
    // Built apart from out, so in may be a view of the same string that out refers to.
    std::u16string result;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t open = in.find(u'%', i);
        if (open == std::u16string_view::npos) {
            result.append(in.substr(i));
            break;
        }
        result.append(in.substr(i, open - i));
        const std::size_t close = in.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            result.append(in.substr(open));
            break;
        }
        const std::string name = orn::utf::Utf16ToUtf8(in.substr(open + 1, close - open - 1));
        std::u16string value;
        if (!name.empty() && MachineVariable(name, value)) {
            result += value;
            // Scanning resumes behind the closing %, so a % inside an inserted value is not
            // expanded again. The environment lookup below takes the name in its exact case,
            // unlike MachineVariable.
            i = close + 1;
        } else if (const char* env = name.empty() ? nullptr : std::getenv(name.c_str()); env != nullptr) {
            result += orn::utf::Utf8ToUtf16(env);
            i = close + 1;
        } else {
            // Keep the text and let the closing % start the next reference.
            result.append(in.substr(open, close - open));
            // With foo unknown, %foo%TEMP% first yields %foo and then expands %TEMP%. The position
            // still moves forward, since close lies behind open.
            i = close;
        }
    }
    out = std::move(result);
    return code::Ok;
}

std::int32_t GetSessionIdForProcess(std::uint32_t& out, std::uint32_t processId)
{
    bool ok = false;
    const std::string text = ReadFile("/proc/" + std::to_string(processId) + "/sessionid", ok);
    if (!ok) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    const unsigned long long id = std::strtoull(text.c_str(), nullptr, 10);
    // The kernel reports 4294967295 for a process without an audit session, which becomes 0, as do
    // larger values.
    out = id >= 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(id);
    return code::Ok;
}

const OsInfoRecord& GetOsInfoData()
{
    // The reference must outlive the lock, so each thread gets its own copy. The next call on the
    // same thread overwrites it.
    static thread_local OsInfoRecord copy;
    copy = Record();
    return copy;
}

bool OsInfo::IsWorkstationOs() { return Record()[137] == 1; }
// Anything but 1 counts as a server, so a record with product type 2 does too.
bool OsInfo::IsServerOs() { return Record()[137] != 1; }
bool OsInfo::IsWindows2k() { return Version(5, 0); }
// Version 5.2 is shared with Server 2003; the product type in field 137 tells the two apart.
bool OsInfo::IsWindowsXP() { return Version(5, 1) || (Version(5, 2) && IsWorkstationOs()); }
bool OsInfo::IsWindowsXPOrHigher() { return AtLeast(5, 1); }
bool OsInfo::IsWindowsServer2k3() { return Version(5, 2) && IsServerOs(); }
bool OsInfo::IsWindowsVista() { return Version(6, 0) && IsWorkstationOs(); }
bool OsInfo::IsWindowsVistaOrHigher() { return AtLeast(6, 0); }
bool OsInfo::IsWindowsServer2k8() { return Version(6, 0) && IsServerOs(); }
bool OsInfo::IsWindows7() { return Version(6, 1) && IsWorkstationOs(); }
bool OsInfo::IsWindowsServer2k8R2() { return Version(6, 1) && IsServerOs(); }
bool OsInfo::IsWindows8() { return Version(6, 2) && IsWorkstationOs(); }
bool OsInfo::IsWindows8_1() { return Version(6, 3) && IsWorkstationOs(); }
// Versions 6.2 and 6.3 both count here, whereas the workstation tests keep them apart as Windows 8
// and 8.1.
bool OsInfo::IsWindowsServer2012() { return (Version(6, 2) || Version(6, 3)) && IsServerOs(); }
bool OsInfo::IsHomeEditionOs() { return Suite(0x200); }
bool OsInfo::IsWebEditionOs() { return Suite(0x400); }
bool OsInfo::IsDataCenterEditionOs() { return Suite(0x80); }
bool OsInfo::IsStorageServerEditionOs() { return Suite(0x2000); }
bool OsInfo::IsEnterpriseEditionOs() { return Suite(0x2); }

void OsInfo::SetRecordForTesting(const OsInfoRecord* record)
{
    std::lock_guard<std::mutex> lock(g_osMutex);
    // The record is copied, so the caller's object may go away after the call.
    g_record = record != nullptr ? *record : MakeDefaultRecord();
}

namespace detail {
std::int32_t GetWinUsernameSid(std::uint32_t processId, std::u16string& out)
{
    bool ok = false;
    std::istringstream status(ReadFile("/proc/" + std::to_string(processId) + "/status", ok));
    if (!ok) {
        return code::Win32(code::kErrorInvalidParameter);
    }
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            unsigned long real = 0;
            unsigned long effective = 0;
            // The line lists the real uid before the effective one: "Uid: 1000 0 0 0" selects 0.
            if (ids >> real >> effective) {
                out = orn::utf::Utf8ToUtf16(machine::MachineUsers::SidOfUid(static_cast<uid_t>(effective)));
                return code::Ok;
            }
        }
    }
    // Reached when the status text holds no Uid line with two readable numbers.
    return code::BadData;
}
} // namespace detail

} // namespace OrnEnvironment
