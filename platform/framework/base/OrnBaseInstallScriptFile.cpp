/*
 * Reads the install script, a text file with one step per line, into a list of steps. Read opens
 * and loads the file with a size cap and hands the bytes to Parse, which splits each line into
 * fields, finds the verb in a table and converts names and numbers. One bad line refuses the whole
 * script, and the caller's list is then empty. An empty file succeeds with no steps.
 */
#include "platform/framework/base/OrnBaseInstallScriptFile.h"

#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseHexDigits.h"
#include "platform/sys/OrnUtfCodec.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = OrnBaseInstallStep::Kind;

struct Verb {
    std::string_view name;
    Kind kind;
    int numbers; // after the two names
};

// The number column fixes the length of a line: "progress app one 40 100" has the verb, two names
// and two numbers, five fields in all.
constexpr Verb kVerbs[] = {
    {"started", Kind::Started, 0},   {"heartbeat", Kind::Heartbeat, 0}, {"progress", Kind::Progress, 2},
    {"status", Kind::Status, 1},     {"completed", Kind::Completed, 1}, {"phase", Kind::Phase, 1},
    {"step", Kind::Step, 1},
};

// The fields are views into the line and are valid only while the script text lives. Runs of
// blanks count as one separator, so no field is ever empty, which lets Parse look at a field's
// first character.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            ++at;
        }
        if (at > start) {
            out.push_back(line.substr(start, at - start));
        }
    }
    return out;
}

bool Number(std::string_view text, std::int64_t& out)
{
    // In hexadecimal, 0xFFFFFFFF becomes -1, while decimal 4294967295 stays as written. A bare
    // "0x" falls through to the decimal branch and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint32_t value = 0;
        if (!ornbase::ParseHexDigits(text.substr(2), value)) {
            return false;
        }
        // A code: the 32-bit pattern as the signed value the runner passes.
        out = static_cast<std::int32_t>(value);
        return true;
    }
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits before the range
    // is tested.
    if (digits.empty() || digits.size() > 18) {
        return false;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    // The runner's numbers are 32 bits wide: anything else would be cut to
    // another value (-2147483649 to 2147483647, a failure to a success).
    if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX)) {
        return false;
    }
    out = value;
    return true;
}

bool Name(std::string_view text, std::u16string& out)
{
    return text.size() <= OrnBaseInstallScriptFile::kMaxNameBytes && orn::utf::Utf8ToUtf16Strict(text, out);
}

} // namespace

FwCode OrnBaseInstallScriptFile::Parse(std::string_view text, std::vector<OrnBaseInstallStep>& steps)
{
    steps.clear();
    if (text.size() > kMaxBytes) {
        return fwrc::LimitExceeded;
    }
    std::vector<OrnBaseInstallStep> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this lands one past the size, which ends the loop.
        at = end + 1;
        // Must come before the control character test, which would otherwise refuse every line of
        // a file with CRLF endings.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        for (const char c : line) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                return fwrc::BadData;
            }
        }
        const std::vector<std::string_view> fields = Fields(line);
        // A # opens a comment only as the first field; after a step it counts as extra fields and
        // the line is refused.
        if (fields.empty() || fields[0][0] == '#') {
            continue;
        }
        const Verb* verb = nullptr;
        for (const Verb& v : kVerbs) {
            if (v.name == fields[0]) {
                verb = &v;
            }
        }
        // The exact field count is what makes reading fields 3 and 4 below valid.
        if (verb == nullptr || fields.size() != 3u + static_cast<std::size_t>(verb->numbers) ||
            out.size() >= kMaxSteps) {
            return fwrc::BadData;
        }
        OrnBaseInstallStep step{verb->kind, {}, {}, 0, 0, {}};
        if (!Name(fields[1], step.appId) || !Name(fields[2], step.id) ||
            (verb->numbers > 0 && !Number(fields[3], step.a)) || (verb->numbers > 1 && !Number(fields[4], step.b))) {
            return fwrc::BadData;
        }
        out.push_back(std::move(step));
    }
    steps = std::move(out);
    return fwrc::Ok;
}

FwCode OrnBaseInstallScriptFile::Read(const std::string& machineRoot, std::vector<OrnBaseInstallStep>& steps)
{
    steps.clear();
    const std::string path = machineRoot + "/framework/ravoredurer/" + kFileName;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the type test then refuses.
    // O_NOFOLLOW turns a symbolic link in the last place into ELOOP, answered as BadData.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? fwrc::NoSuchValue : errno == ELOOP ? fwrc::BadData
                                                                                       : fwrc::IoFailed;
    }
    struct stat st {};
    FwCode rc = fwrc::Ok;
    std::string bytes;
    // Asks the open descriptor, not the path, so the type tested is that of the file actually
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        rc = fwrc::IoFailed;
    } else if (!S_ISREG(st.st_mode)) {
        rc = fwrc::BadData;
    } else {
        // Read to the end, never past the cap, whatever the size said.
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                rc = n < 0 ? fwrc::IoFailed : fwrc::Ok;
                break;
            }
            // Tested before the append, so the buffer never grows past the cap; a file of exactly
            // kMaxBytes still passes.
            if (bytes.size() + static_cast<std::size_t>(n) > kMaxBytes) {
                rc = fwrc::LimitExceeded;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return OrnFailed(rc) ? rc : Parse(bytes, steps);
}
