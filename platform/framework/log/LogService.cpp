/*
 * Writes log records as tab-separated lines of text, through named loggers kept in two separate
 * families, primary and secondary. LogService only forwards to a family, which owns its loggers,
 * configuration and folders. Loading a configuration parses it and applies the result to existing
 * loggers; a logger created later takes its settings from the stored entries. TextLogger::Write
 * copies the folder and file name under their locks and does the file work without holding them.
 * Folders must be set before a record can be written or a configuration loaded by plain name.
 */
#include "platform/framework/log/LogService.h"

#include "platform/framework/cmla/FwHostPath.h"
#include "platform/sys/OrnUtfCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

namespace {

// The threshold that means "off", the largest signed 32-bit number. Loggers start with it, and so
// does each configuration section until it sets its own.
constexpr std::int32_t kOff = 0x7FFFFFFF;
// 1 MiB. Load tests it after each block, so it holds at most one 4096-byte block more than this.
constexpr std::size_t kMaxConfigSize = 1 << 20;

// The carriage return is in the set because getline splits at the line feed only, so files with
// Windows line ends parse the same way. An inner blank stays: "  a b " gives b = 2, e = 4 and the
// result "a b".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts decimal or 0x-prefixed hexadecimal with an optional minus sign. "-0x10" loses the sign
// and then the prefix, is read as 16 in base 16, and gives -16. "0x" alone is too short to count
// as a prefix, so decimal parsing stops at the x and the text is refused.
bool ParseNumber(const std::string& s, std::int64_t& out)
{
    std::string_view v(s);
    bool negative = false;
    if (!v.empty() && v[0] == '-') {
        negative = true;
        v.remove_prefix(1);
    }
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    std::uint64_t m = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), m, base);
    // The whole text must be used up. The limit applies to the magnitude, so results lie between
    // -4294967295 and 4294967295 and callers narrow the range further.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty() || m > 0xFFFFFFFFull) {
        return false;
    }
    out = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    return true;
}

// A record file name: a plain name, no folders.
bool ValidFileName(const std::string& f)
{
    // The length is in bytes of UTF-8. Write tests the name again, because a default name is made
    // from the logger's name, which nobody checks: a logger "a/b" gets "a/b.log" and cannot write.
    return !f.empty() && f.size() <= 128 && f.find('/') == std::string::npos &&
           f.find('\\') == std::string::npos && f != "." && f != "..";
}

// Tabs separate fields and a line feed ends a record, so neither may appear raw inside a text. The
// backslash is escaped too, so that a real tab and the two characters backslash and t stay
// distinct in the log.
void AppendEscaped(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out.push_back(c);
        }
    }
}

// Each item brings its own leading tab, so the result can be appended directly to a record, and a
// null or empty list adds nothing.
std::string FormatArgs(const OrnLogArg* args)
{
    std::string out;
    if (args == nullptr) {
        return out;
    }
    // Bounded: a list that never ends is cut after 256 items.
    for (int i = 0; i < 256 && args[i].type != kOrnLogArgEnd; ++i) {
        const OrnLogArg& a = args[i];
        out.push_back('\t');
        char tmp[64];
        switch (a.type) {
        case kOrnLogArgResult:
            // Always at least eight digits: the value 5 becomes 0x00000005.
            std::snprintf(tmp, sizeof tmp, "0x%08X", a.u32);
            out += tmp;
            break;
        case kOrnLogArgSize:
        case kOrnLogArgNumber64:
            out += std::to_string(a.u64);
            break;
        case kOrnLogArgUInt16:
        case kOrnLogArgUInt32:
            out += std::to_string(a.u32);
            break;
        case kOrnLogArgInt32:
            out += std::to_string(a.i32);
            break;
        case kOrnLogArgInt64:
            out += std::to_string(a.i64);
            break;
        case kOrnLogArgBool:
            out += a.i32 != 0 ? "true" : "false";
            break;
        case kOrnLogArgDouble:
            // 17 significant digits are enough to read back the same double; 0.1 is written as
            // 0.10000000000000001.
            std::snprintf(tmp, sizeof tmp, "%.17g", a.f64);
            out += tmp;
            break;
        case kOrnLogArgChar16: {
            const char16_t c = static_cast<char16_t>(a.u32);
            AppendEscaped(out, orn::utf::Utf16ToUtf8(std::u16string_view(&c, 1)));
        } break;
        case kOrnLogArgText16:
            AppendEscaped(out, a.text16 != nullptr ? orn::utf::Utf16ToUtf8(a.text16) : "(null)");
            break;
        case kOrnLogArgText8:
            AppendEscaped(out, a.text8 != nullptr ? a.text8 : "(null)");
            break;
        case kOrnLogArgCounted16:
            // The length comes with the item, so this text needs no terminating zero, unlike the
            // two kinds above.
            AppendEscaped(out, a.text16 != nullptr
                                   ? orn::utf::Utf16ToUtf8(std::u16string_view(a.text16, a.length))
                                   : std::string("(null)"));
            break;
        default:
            out += '?';
            out += std::to_string(a.type);
            return out; // unknown item: its size is unknown, stop reading
        }
    }
    return out;
}

struct Family;

// One named logger. Log and LogEx differ only in whether the revision is a number or text, and
// both end in Write. The extra, c3 and c1 arguments are accepted but not recorded. Write does not
// compare the level with the threshold; it only puts the level into the record.
class TextLogger final : public OrnLogger {
public:
    TextLogger(Family& family, std::u16string name)
        : OrnLogger(kOff, 0), m_family(family), m_name(std::move(name))
    {
    }
    const std::u16string& Name() const { return m_name; }
    // Called by the family with its lock held, when the logger is created, after a load and on a
    // reset.
    void Apply(std::int32_t threshold, std::uint32_t flags, const std::string& file)
    {
        SetThreshold(threshold);
        SetFlags(flags);
        std::lock_guard<std::mutex> guard(m_lock);
        m_file = file;
    }

    FwCode Log(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
               std::uint32_t build, std::uint32_t revision, std::int32_t c3, std::int32_t c1,
               const OrnLogArg* args) override
    {
        return Write(level, extra, fileId, line, build, std::to_string(revision), c3, c1, args);
    }
    FwCode LogEx(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
                 std::uint32_t build, const char16_t* revision, std::int32_t c3, std::int32_t c1,
                 const OrnLogArg* args) override
    {
        return Write(level, extra, fileId, line, build,
                     revision != nullptr ? orn::utf::Utf16ToUtf8(revision) : "", c3, c1, args);
    }

private:
    // Defined after Family, because it needs that type's members.
    FwCode Write(std::int32_t level, std::int64_t, const char16_t* fileId, std::int32_t line,
                 std::uint32_t build, const std::string& revision, std::int32_t, std::int32_t,
                 const OrnLogArg* args);

    // The family owns this logger through its map, so the reference stays valid for the logger's
    // whole life.
    Family& m_family;
    std::u16string m_name;
    // Guards m_file only. Where both locks are held, the family's is taken first; Write takes them
    // one after the other, never nested, and that must stay so to rule out a deadlock.
    std::mutex m_lock;
    std::string m_file;
};

struct Family {
    std::mutex lock;
    // Callers keep raw pointers to these loggers, so entries are never erased, not even by Reset.
    std::map<std::u16string, std::unique_ptr<TextLogger>> loggers;
    std::vector<LogConfigEntry> config;
    // Set by a successful Load, even of a file without sections, and cleared by Reset.
    bool configured = false;
    // Where Load looks for a configuration given by plain name.
    std::string existingFolder; // host paths
    // Where Write puts the record files.
    std::string createdFolder;

    // Settings of a name: its own entry, else "*", else off.
    void Settings(const std::u16string& name, std::int32_t& threshold, std::uint32_t& flags,
                  std::string& file)
    {
        threshold = kOff;
        flags = 0;
        file.clear();
        const LogConfigEntry* chosen = nullptr;
        // The last section with the exact name wins, while of several "*" sections the first does.
        // Sections are not merged: if [net] sets only a file, its threshold is off even when [*]
        // sets one.
        for (const auto& e : config) {
            if (e.name == name) {
                chosen = &e;
            } else if (e.name == u"*" && chosen == nullptr) {
                chosen = &e;
            }
        }
        if (chosen != nullptr) {
            threshold = chosen->threshold;
            flags = chosen->flags;
            file = chosen->file;
        }
        // Under a "*" section without a file, each logger gets a file of its own, such as net.log
        // for "net". If the section names a file, all loggers that fall back to it share that one.
        if (file.empty()) {
            file = orn::utf::Utf16ToUtf8(name) + ".log";
        }
    }

    // Reports failure only through a null *out, for an empty name or lack of memory. The logger
    // stays owned by the family and must not be deleted by the caller.
    void GetLogger(OrnLogger** out, const char16_t* name)
    {
        if (out == nullptr) {
            return;
        }
        *out = nullptr;
        if (name == nullptr || *name == 0) {
            return;
        }
        // Held from the search to the insertion, so two threads asking for the same new name get
        // the same logger.
        std::lock_guard<std::mutex> guard(lock);
        auto it = loggers.find(name);
        if (it == loggers.end()) {
            auto logger = std::unique_ptr<TextLogger>(new (std::nothrow) TextLogger(*this, name));
            if (!logger) {
                return;
            }
            std::int32_t t;
            std::uint32_t f;
            std::string file;
            Settings(logger->Name(), t, f, file);
            logger->Apply(t, f, file);
            it = loggers.emplace(name, std::move(logger)).first;
        }
        *out = it->second.get();
    }

    FwCode Load(const char16_t* fileName)
    {
        if (fileName == nullptr || *fileName == 0) {
            return fwrc::BadArgument;
        }
        std::string path;
        const std::u16string_view name(fileName);
        {
            // The lock covers only the use of existingFolder. Reading and parsing the file happen
            // without it, so loggers can go on writing meanwhile.
            std::lock_guard<std::mutex> guard(lock);
            if (name.find(u'\\') == std::u16string_view::npos &&
                name.find(u'/') == std::u16string_view::npos) {
                if (existingFolder.empty()) {
                    return fwrc::BadArgument; // nowhere to look for a plain name
                }
                path = existingFolder + "/" + orn::utf::Utf16ToUtf8(name);
            } else if (!FwHostPath(name, path)) {
                return fwrc::BadArgument;
            }
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return fwrc::FileNotFound;
        }
        std::string text;
        char buffer[4096];
        // The last block is usually short: read then fails, but gcount still tells how much
        // arrived. A file of 5000 bytes comes as 4096 and 904, and the next read gives 0 and ends
        // the loop.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (text.size() > kMaxConfigSize) {
                return fwrc::BadData;
            }
        }
        // Parsed into a local list, so a bad file leaves the previous configuration in force.
        std::vector<LogConfigEntry> entries;
        const FwCode code = ParseLogConfiguration(text, &entries);
        if (OrnFailed(code)) {
            return code;
        }
        std::lock_guard<std::mutex> guard(lock);
        config = std::move(entries);
        configured = true;
        // Loggers already handed out take on the new settings here, without their holders asking
        // for them again.
        for (auto& [n, logger] : loggers) {
            std::int32_t t;
            std::uint32_t f;
            std::string file;
            Settings(n, t, f, file);
            logger->Apply(t, f, file);
        }
        return fwrc::Ok;
    }

    FwCode SetFolders(const char16_t* existing, const char16_t* created)
    {
        // Both paths are converted before either is stored, so a bad one leaves both folders as
        // they were.
        std::string e, c;
        if (existing == nullptr || created == nullptr || !FwHostPath(existing, e) ||
            !FwHostPath(created, c)) {
            return fwrc::BadArgument;
        }
        std::lock_guard<std::mutex> guard(lock);
        existingFolder = e;
        createdFolder = c;
        return fwrc::Ok;
    }

    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        config.clear();
        configured = false;
        existingFolder.clear();
        createdFolder.clear();
        // Gives the loggers the state they would get if created without a configuration. With
        // createdFolder empty, their writes return BadArgument until folders are set again.
        for (auto& [n, logger] : loggers) {
            logger->Apply(kOff, 0, orn::utf::Utf16ToUtf8(n) + ".log");
        }
    }
};

FwCode TextLogger::Write(std::int32_t level, std::int64_t, const char16_t* fileId, std::int32_t line,
                         std::uint32_t build, const std::string& revision, std::int32_t, std::int32_t,
                         const OrnLogArg* args)
{
    // Taken afresh for each record, so a changed folder or file applies from the next record on.
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_family.lock);
        folder = m_family.createdFolder;
    }
    std::string file;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        file = m_file;
    }
    if (folder.empty() || !ValidFileName(file)) {
        return fwrc::BadArgument; // no folder to write to yet
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Fills the local tm, whereas gmtime would use a buffer shared between threads.
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The fields are level, UTC time, fileId, line, build and revision, followed by the arguments.
    // The texts among them go through AppendEscaped, so the tabs can be relied on as separators.
    std::string record = std::to_string(level) + "\t" + stamp + "\t";
    AppendEscaped(record, fileId != nullptr ? orn::utf::Utf16ToUtf8(fileId) : "");
    record += '\t';
    record += std::to_string(line);
    record += '\t';
    record += std::to_string(build);
    record += '\t';
    AppendEscaped(record, revision);
    record += FormatArgs(args);
    record.push_back('\n');
    // Records go only into a regular file in the folder itself: never
    // through a link (in place of the folder or of the file), and a FIFO or
    // device planted under the file's name neither blocks the open (no
    // reader) nor receives them (a reader waiting).
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) {
        return fwrc::IoFailed;
    }
    // The name is resolved against the folder already opened, so replacing the folder's path in
    // between has no effect. A missing file is created with access for its owner only.
    const int fd =
        ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    ::close(dir);
    if (fd < 0) {
        return fwrc::IoFailed;
    }
    struct stat st {};
    // Checks the opened descriptor and not the path, so the file tested is the one written to.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fwrc::IoFailed;
    }
    // O_APPEND writes of one record land whole, one after another.
    std::size_t done = 0;
    // write may take only part of the data: if 60 of 100 bytes go through, the next round
    // continues at byte 60 with the remaining 40.
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, otherwise the loop could run forever without progress.
        if (n <= 0) {
            ::close(fd);
            return fwrc::IoFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return fwrc::Ok;
}

// Built on first use, which the language makes thread-safe for a local static. Secondary returns a
// separate object, so the same name in both families means two loggers with their own settings.
Family& Primary()
{
    static Family f;
    return f;
}
Family& Secondary()
{
    static Family f;
    return f;
}

} // namespace

// Reads [name] sections of key = value lines. Any line it does not understand makes the whole text
// BadData, and *entries is replaced only on success.
FwCode ParseLogConfiguration(const std::string& text, std::vector<LogConfigEntry>* entries)
{
    if (entries == nullptr) {
        return fwrc::BadArgument;
    }
    std::vector<LogConfigEntry> out;
    std::istringstream in(text);
    std::string raw;
    LogConfigEntry* current = nullptr;
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        // Comments need a line of their own: "threshold = 5 # low" has the value "5 # low", which
        // is not a number, and is refused.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The size test refuses "[]"; "[ ]" passes it but is trimmed to an empty name and
            // refused below.
            if (line.back() != ']' || line.size() < 3) {
                return fwrc::BadData;
            }
            std::u16string name;
            if (!orn::utf::Utf8ToUtf16Strict(Trim(line.substr(1, line.size() - 2)), name) || name.empty()) {
                return fwrc::BadData;
            }
            out.push_back({name, kOff, 0, {}});
            // Must be set again after each push_back, since growth of the vector may move its
            // elements.
            current = &out.back();
            continue;
        }
        // Splits at the first equals sign, so "file = a=b" names the file "a=b". A pair before the
        // first section has no entry to go to and is refused.
        const auto eq = line.find('=');
        if (eq == std::string::npos || current == nullptr) {
            return fwrc::BadData;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        std::int64_t number = 0;
        if (key == "threshold") {
            if (value == "off") {
                current->threshold = kOff;
            } else if (ParseNumber(value, number) && number >= INT32_MIN && number <= INT32_MAX) {
                current->threshold = static_cast<std::int32_t>(number);
            } else {
                return fwrc::BadData;
            }
        } else if (key == "flags") {
            if (!ParseNumber(value, number) || number < 0) {
                return fwrc::BadData;
            }
            // ParseNumber allows at most 0xFFFFFFFF and negatives are refused above, so the cast
            // loses nothing.
            current->flags = static_cast<std::uint32_t>(number);
        } else if (key == "file") {
            // An empty value is refused as well; to get the default name, leave the key out.
            if (!ValidFileName(value)) {
                return fwrc::BadData;
            }
            current->file = value;
        } else {
            return fwrc::BadData;
        }
    }
    *entries = std::move(out);
    return fwrc::Ok;
}

LogService& LogService::Instance()
{
    static LogService service;
    return service;
}

FwCode LogService::GetLogInterface(const OrnGuid& interfaceId, IOrnLogInterface** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = nullptr;
    // The three interface versions are served by the same object, which is the process-wide
    // service and not a new instance.
    if (!(interfaceId == kIidOrnLogInterface3 || interfaceId == kIidOrnLogInterface2 ||
          interfaceId == kIidOrnLogInterface1)) {
        return fwrc::NotSupported;
    }
    *out = this;
    return fwrc::Ok;
}

void LogService::GetLogger(OrnLogger** logger, const char16_t* name)
{
    Primary().GetLogger(logger, name);
}
bool LogService::IsConfigured()
{
    std::lock_guard<std::mutex> guard(Primary().lock);
    return Primary().configured;
}
void LogService::GetSecondaryLogger(OrnLogger** logger, const char16_t* name)
{
    Secondary().GetLogger(logger, name);
}
bool LogService::IsSecondaryConfigured()
{
    std::lock_guard<std::mutex> guard(Secondary().lock);
    return Secondary().configured;
}
FwCode LogService::LoadConfiguration(const char16_t* fileName)
{
    return Primary().Load(fileName);
}
FwCode LogService::LoadSecondaryConfiguration(const char16_t* fileName)
{
    return Secondary().Load(fileName);
}
FwCode LogService::SetLogFolders(const char16_t* existingFolder, const char16_t* createdFolder)
{
    return Primary().SetFolders(existingFolder, createdFolder);
}
FwCode LogService::SetSecondaryLogFolders(const char16_t* existingFolder, const char16_t* createdFolder)
{
    return Secondary().SetFolders(existingFolder, createdFolder);
}
void LogService::ResetForTesting()
{
    Primary().Reset();
    Secondary().Reset();
}
