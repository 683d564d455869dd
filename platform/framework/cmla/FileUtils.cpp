/*
 * Carries out file and folder operations on the host for callers that pass UTF-16 paths.
 * Operations that touch the disk first convert the path with FwHostPath, then use std::filesystem
 * or stat, and report failures as framework codes through FromError or a code chosen on the spot.
 * A folder search reads, filters and sorts all its matches when it is made, and the finder object
 * then only steps through that fixed list.
 */
#include "platform/framework/cmla/FileUtils.h"

#include "platform/framework/cmla/FwHostPath.h"
#include "platform/sys/OrnUtfCodec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path that runs through a plain file (not_a_directory) counts as not found, like a missing
// name. Errors without a case of their own, such as denied permission, become IoFailed.
FwCode FromError(const std::error_code& ec)
{
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        return fwrc::FileNotFound;
    }
    if (ec == std::errc::file_exists) {
        return fwrc::AlreadyExists;
    }
    if (ec == std::errc::not_enough_memory) {
        return fwrc::OutOfMemory;
    }
    return fwrc::IoFailed;
}

// The status of the file a Windows path names.
FwCode StatHostPath(std::u16string_view path, struct stat& st)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    // stat follows symbolic links, so size, times and mode are those of the link's target.
    if (::stat(p.c_str(), &st) != 0) {
        return FromError(std::error_code(errno, std::generic_category()));
    }
    return fwrc::Ok;
}

// Folds only A to Z, for example 'A' (65) to 'a' (97); other characters, accented letters
// included, must match exactly.
char16_t Fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Owns a copy of the name, so an entry stays valid after its finder is released.
class FinderEntry final : public FwRefCounted<IOrnFileFinderEntry> {
public:
    FinderEntry(std::u16string name, std::uint8_t kind) : m_name(std::move(name)), m_kind(kind) {}
    std::uint8_t Kind() override { return m_kind; }
    FwCode GetName(std::u16string* name) override
    {
        if (name == nullptr) {
            return fwrc::BadArgument;
        }
        try {
            *name = m_name;
        } catch (const std::bad_alloc&) {
            return fwrc::OutOfMemory;
        }
        return fwrc::Ok;
    }

private:
    std::u16string m_name;
    std::uint8_t m_kind;
};

// Steps through matches collected beforehand, so files created or deleted later do not change the
// entries or the count.
class FileFinder final : public FwRefCounted<IOrnFileFinder> {
public:
    struct Match {
        std::u16string name;
        std::uint8_t kind;
    };
    explicit FileFinder(std::vector<Match> matches) : m_matches(std::move(matches)) {}

    FwCode NextEntry(IOrnFileFinderEntry** entry) override
    {
        if (entry == nullptr) {
            return fwrc::BadArgument;
        }
        *entry = nullptr;
        if (m_next >= m_matches.size()) {
            return fwrc::FileNotFound;
        }
        const Match& m = m_matches[m_next];
        FinderEntry* made = nullptr;
        try {
            made = new FinderEntry(m.name, m.kind);
        } catch (const std::bad_alloc&) {
            return fwrc::OutOfMemory;
        }
        // Moves on only once the entry exists, so after OutOfMemory the next call tries the same
        // match again.
        ++m_next;
        *entry = made;
        return fwrc::Ok;
    }
    FwCode Rewind() override
    {
        m_next = 0;
        return fwrc::Ok;
    }
    // Counts the whole result, regardless of how many entries NextEntry has handed out.
    FwCode MatchCount(std::uint32_t* count) override
    {
        if (count == nullptr) {
            return fwrc::BadArgument;
        }
        *count = static_cast<std::uint32_t>(m_matches.size());
        return fwrc::Ok;
    }

private:
    std::vector<Match> m_matches;
    std::size_t m_next = 0;
};

} // namespace

// On a mismatch the last "*" takes in one more character and matching resumes behind it. With
// "*.txt" and "a.b.txt", the dot at index 1 matches but 'b' is not 't', so the search resumes at
// index 2; the dot at index 3 then leads to a full match. "?" stands for one UTF-16 unit, and
// "*.*" needs a dot in the name.
bool OrnFileNameMatches(std::u16string_view pattern, std::u16string_view name)
{
    // Greedy match that falls back to the last "*" seen.
    std::size_t p = 0, n = 0;
    std::size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        // Tested before the literal comparison, so a "*" in the pattern stays a wildcard even
        // where the name has a "*" too.
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up; what is left of the pattern may only be "*", which can match nothing.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

FwCode FileUtils::CreateObject(IOrnFileFinder** out, std::u16string_view folder, std::u16string_view pattern,
                               const std::uint32_t* flags)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = nullptr;
    std::string p;
    if (pattern.empty() || !FwHostPath(folder, p)) {
        return fwrc::BadArgument;
    }
    const bool filesOnly = flags != nullptr && (*flags & kOrnFindFilesOnly) != 0;
    std::vector<FileFinder::Match> matches;
    try {
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            return fwrc::FileNotFound;
        }
        fs::directory_iterator it(p, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // A separate error code, so an entry whose kind cannot be read is listed as a file and
            // does not end the loop.
            std::error_code kindError;
            const bool isFolder = it->is_directory(kindError);
            if (filesOnly && isFolder) {
                continue;
            }
            std::u16string name;
            // Names that are not valid UTF-8 have no exact UTF-16 form and are left out.
            if (!orn::utf::Utf8ToUtf16Strict(it->path().filename().string(), name) ||
                !OrnFileNameMatches(pattern, name)) {
                continue;
            }
            matches.push_back({std::move(name), isFolder ? kOrnFileEntryFolder : kOrnFileEntryFile});
        }
        // The loop also ends when reading the folder fails; this check keeps a partial list from
        // passing as a complete one.
        if (ec) {
            return FromError(ec);
        }
        // The folder is read in no particular order. Sorting compares UTF-16 units, so "B" comes
        // before "a" although matching ignores case.
        std::sort(matches.begin(), matches.end(),
                  [](const FileFinder::Match& a, const FileFinder::Match& b) { return a.name < b.name; });
        *out = new FileFinder(std::move(matches));
    } catch (const std::bad_alloc&) {
        return fwrc::OutOfMemory;
    }
    return fwrc::Ok;
}

// Gives 100 ns units since 1601. A file written 1 s and 500 ns after the POSIX epoch gives
// 116444736000000000 + 10000000 + 5 = 116444736010000005.
FwCode FileUtils::GetLastWriteTime(const char16_t* path, std::uint64_t* fileTime)
{
    if (path == nullptr || fileTime == nullptr) {
        return fwrc::BadArgument;
    }
    struct stat st {};
    if (const FwCode code = StatHostPath(path, st); code != fwrc::Ok) {
        return code;
    }
    // 100 ns units from 1601-01-01 to the POSIX epoch.
    constexpr std::uint64_t kEpochDelta = 116444736000000000ull;
    // A negative count of seconds would turn into a huge number in the unsigned cast below.
    if (st.st_mtim.tv_sec < 0) {
        return fwrc::BadData;
    }
    *fileTime = kEpochDelta + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
                static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    return fwrc::Ok;
}

FwCode FileUtils::GetFileSize(std::u16string_view path, std::uint64_t* size, std::uint32_t* attributes)
{
    if (size == nullptr) {
        return fwrc::BadArgument;
    }
    struct stat st {};
    if (const FwCode code = StatHostPath(path, st); code != fwrc::Ok) {
        return code;
    }
    // Folders report size 0. The attributes start from 0x10 for a folder or 0x80 for anything
    // else, and 0x01 is added when nobody has a write bit: a file with mode 0444 gives 0x81.
    const bool folder = S_ISDIR(st.st_mode);
    *size = folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (attributes != nullptr) {
        *attributes = (folder ? 0x10u : 0x80u) | ((st.st_mode & 0222) == 0 ? 0x01u : 0u);
    }
    return fwrc::Ok;
}

// Works on the text alone and leaves "." and ".." in place: "C:/a//b/" becomes "C:\a\b". The
// result is built in a local string, so path may be a view of *out.
FwCode FileUtils::PathFinalForm(std::u16string* out, std::u16string_view path)
{
    if (out == nullptr || path.empty()) {
        return fwrc::BadArgument;
    }
    std::u16string r;
    r.reserve(path.size());
    for (char16_t c : path) {
        const char16_t s = c == u'/' ? u'\\' : c;
        if (s == u'\\' && !r.empty() && r.back() == u'\\') {
            continue;
        }
        r.push_back(s);
    }
    // "C:\" keeps its final separator, since "C:" alone would no longer name the root; a lone "\"
    // is kept by the size check below.
    const bool driveRoot = r.size() == 3 && r[1] == u':';
    if (r.size() > 1 && r.back() == u'\\' && !driveRoot) {
        r.pop_back();
    }
    *out = std::move(r);
    return fwrc::Ok;
}

FwCode FileUtils::CopyFile(std::u16string_view from, std::u16string_view to)
{
    std::string a, b;
    if (!FwHostPath(from, a) || !FwHostPath(to, b)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}

// rename replaces an existing target file. It cannot move between file systems; that attempt ends
// in IoFailed.
FwCode FileUtils::MoveFile(std::u16string_view from, std::u16string_view to)
{
    std::string a, b;
    if (!FwHostPath(from, a) || !FwHostPath(to, b)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}

FwCode FileUtils::DeleteFile(std::u16string_view path, const std::uint32_t* flags)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    // fs::remove would also delete an empty folder, so folders are refused first. The status is
    // that of a link itself, so a link to a folder can be deleted.
    if (fs::is_directory(fs::symlink_status(p, ec))) {
        return fwrc::BadArgument;
    }
    const bool removed = fs::remove(p, ec);
    if (ec) {
        return FromError(ec);
    }
    // remove reports a missing file as false without an error; bit 0 of flags makes that a
    // success.
    if (!removed && !(flags != nullptr && (*flags & 1) != 0)) {
        return fwrc::FileNotFound;
    }
    return fwrc::Ok;
}

// Only regular files count, reached through links if need be. A folder, or a path whose status
// cannot be read, gives FileNotFound.
FwCode FileUtils::FileExists(std::u16string_view path)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? fwrc::Ok : fwrc::FileNotFound;
}

FwCode FileUtils::DirectoryExists(std::u16string_view path)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    return fs::is_directory(p, ec) ? fwrc::Ok : fwrc::FileNotFound;
}

// With bit 0 of option set, missing parent folders are created too; without it a missing parent
// gives FileNotFound.
FwCode FileUtils::CreateDirectory(std::u16string_view path, std::uint32_t option, std::uint64_t)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        return fwrc::AlreadyExists;
    }
    const bool made = (option & 1) != 0 ? fs::create_directories(p, ec) : fs::create_directory(p, ec);
    if (ec) {
        return FromError(ec);
    }
    // False without an error means that the folder appeared after the check above, made by someone
    // else.
    return made ? fwrc::Ok : fwrc::AlreadyExists;
}

FwCode FileUtils::RemoveDirectory(std::u16string_view path, std::uint32_t flags)
{
    std::string p;
    if (!FwHostPath(path, p)) {
        return fwrc::BadArgument;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (status.type() == fs::file_type::not_found && (flags & 1) != 0) {
        return fwrc::Ok;
    }
    // The status does not follow links, so a link to a folder gives FileNotFound here, although
    // DirectoryExists accepts it.
    if (!fs::is_directory(status)) {
        return fwrc::FileNotFound;
    }
    // Removes an empty folder only; one that still has content fails and keeps it.
    fs::remove(p, ec);
    return ec ? FromError(ec) : fwrc::Ok;
}
