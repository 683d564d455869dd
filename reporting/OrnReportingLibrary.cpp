// The usage-reporting library of a normal install. Reports stay on this
// machine: each one is appended as a line to
// <machine root>/drive_c/ProgramData/Orn/log/reporting/usage-reports.log
// (folder 0700, file 0600); nothing goes to the network. The machine id is
// the id the data storage derives for this application from the host's
// machine id, never the raw id.
//
// Reports before OrnRLInitialization5 or after the matching OrnRLDestroy
// fail with 0xE0010078. Texts longer than kMaxTextUnits code units fail with
// 0xE0010002 rather than being read on without bound.
#include "platform/reporting/OrnReportingLibrary.h"

#include "base/strings/OrnWideString.h"
#include "platform/codes/OrnCodeList.h"
#include "platform/machine/MachineRoot.h"
#include "storage/CQHostMachineIdSource.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define ORN_RL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kBadArgument = orncode::BadArgument;
constexpr std::int32_t kWriteFailed = orncode::IoFailed;
constexpr std::int32_t kNoMachineId = orncode::FileNotFound;
constexpr std::int32_t kTooSmall = orncode::TooLargeFor32Bits;
constexpr std::int32_t kNotInitialized = orncode::NotOpened;
constexpr std::size_t kMaxTextUnits = 64 * 1024;

std::mutex g_lock;
unsigned g_initCount = 0; // guarded by g_lock

// UTF-8 of a zero-terminated UTF-16 text, control characters escaped so a
// report is always one line. False when the text is absent or too long.
bool ToLine(const char16_t* text, std::string& out)
{
    if (text == nullptr) {
        return false;
    }
    std::size_t length = 0;
    while (text[length] != 0) {
        if (++length > kMaxTextUnits) {
            return false;
        }
    }
    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x20 || c == 0x7F || c == '\\') {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(kDigits[(c >> 4) & 0xF]);
            out.push_back(kDigits[c & 0xF]);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Appends "<UTC time> <kind> <text>" to the report file. Caller holds g_lock.
std::int32_t Append(const std::string& kind, const std::string& text)
{
    std::string folder = machine::MachineRoot();
    for (const char* part : {"/drive_c", "/ProgramData", "/Orn", "/log", "/reporting"}) {
        folder += part;
        if (!MakeFolder(folder)) {
            return kWriteFailed;
        }
    }
    const std::string file = folder + "/usage-reports.log";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return kWriteFailed;
    }
    char stamp[32] = "-";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    const std::string line = std::string(stamp) + " " + kind + " " + text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return kWriteFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 ? 0 : kWriteFailed;
}

std::int32_t Report(const std::string& kind, const char16_t* text)
{
    std::string line;
    if (!ToLine(text, line)) {
        return kBadArgument;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_initCount == 0) {
        return kNotInitialized;
    }
    return Append(kind, line);
}

} // namespace

ORN_RL_EXPORT std::int32_t OrnRLInitialization5(const char16_t*, const char16_t*, const char16_t*, std::uint32_t,
                                                std::uint32_t, std::uint64_t, std::uint16_t, std::uint64_t,
                                                std::uint64_t, std::uint8_t)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_initCount;
    return 0;
}

ORN_RL_EXPORT std::int32_t OrnRLRegularReport5(const char16_t* text)
{
    return Report("regular", text);
}

ORN_RL_EXPORT std::int32_t OrnRLEventReport5(std::int32_t eventId, const char16_t* text)
{
    return Report("event " + std::to_string(eventId), text);
}

ORN_RL_EXPORT std::int32_t OrnRLDestroy()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_initCount == 0) {
        return kNotInitialized;
    }
    --g_initCount;
    return 0;
}

ORN_RL_EXPORT std::int32_t OrnRLGetMachineId2(char* buffer, std::uint32_t room, std::uint32_t* needed)
{
    CQHostMachineIdSource source;
    OrnWideString id;
    if (OrnFailed(source.Initialize()) || OrnFailed(source.GetMachineId(id))) {
        return kNoMachineId;
    }
    // The id is 32 hex digits, so narrowing is exact.
    std::string narrow;
    for (std::size_t i = 0; i < id.Length(); ++i) {
        narrow.push_back(static_cast<char>(id.Data()[i]));
    }
    if (needed != nullptr) {
        *needed = static_cast<std::uint32_t>(narrow.size());
    }
    if (buffer == nullptr || narrow.size() > room) {
        return kTooSmall;
    }
    std::memcpy(buffer, narrow.data(), narrow.size());
    buffer[narrow.size()] = 0;
    return 0;
}
