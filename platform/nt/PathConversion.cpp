/*
 * Turns drive-letter paths into paths below the machine root and back. On the way to POSIX the
 * text is first checked and reduced to a list of components, before any folder is read. Only then
 * is the result built, one component at a time, each looked up in the folder spelled out so far.
 * That lookup prefers an exact name and otherwise compares folded names from a directory listing.
 * The way back is text work alone and does not ask whether the path exists.
 */
#include "platform/nt/PathConversion.h"

#include "platform/machine/MachineRoot.h"
#include "platform/sys/OrnUtfCodec.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace {

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsInvalidNameChar(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

// Simple case folding: ASCII, Latin-1 and basic Cyrillic and Greek letters.
// Enough for the folder names that the product and Windows use.
char32_t FoldChar(char32_t c)
{
    if (c >= U'A' && c <= U'Z') {
        return c + 32;
    }
    // The three ranges share an offset of 32 between capital and small letter, for example U+0410
    // to U+0430. U+00D7 is the multiplication sign and U+03A2 is unassigned, so neither is folded.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 32;
    }
    // This Cyrillic row lies 80 below its small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 80;
    }
    return c;
}

std::u32string Fold(std::string_view utf8)
{
    const std::u16string wide = orn::utf::Utf8ToUtf16(utf8);
    std::u32string folded;
    folded.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A surrogate without its partner is kept as it is.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        folded.push_back(FoldChar(c));
    }
    return folded;
}

// The on-disk spelling of `name` inside `dir`: the exact name when it exists,
// else the smallest case-insensitive match, else `name` itself.
std::string MatchExisting(const std::string& dir, const std::string& name)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an
    // existing name.
    if (lstat((dir + "/" + name).c_str(), &st) == 0) {
        return name;
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return name;
    }
    const std::u32string wanted = Fold(name);
    std::string best;
    bool found = false;
    while (dirent* e = readdir(d)) {
        const std::string candidate = e->d_name;
        if (candidate == "." || candidate == "..") {
            continue;
        }
        // readdir promises no order, so the smallest spelling is taken to keep the answer stable.
        // With "data" and "Data" on disk, a request for "DATA" gives "Data".
        if (Fold(candidate) == wanted && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    closedir(d);
    return found ? best : name;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

} // namespace

NTSTATUS WindowsPathToPosix(std::u16string_view path, std::string& out)
{
    // The prefix has to go first: its separators and question marks would fail the drive check
    // below.
    if (StartsWith(path, u"\\??\\") || StartsWith(path, u"\\\\?\\") || StartsWith(path, u"\\\\.\\")) {
        path.remove_prefix(4);
    }
    // A drive letter, a colon, then a separator or nothing: everything else
    // (relative, rooted without a drive, UNC, drive-relative) is refused.
    if (path.size() < 2 || path[1] != u':') {
        return nt::STATUS_OBJECT_NAME_INVALID;
    }
    char16_t drive = path[0];
    if (drive >= u'A' && drive <= u'Z') {
        drive = static_cast<char16_t>(drive + 32);
    }
    if (drive < u'a' || drive > u'z') {
        return nt::STATUS_OBJECT_NAME_INVALID;
    }
    path.remove_prefix(2);
    if (!path.empty() && !IsSeparator(path[0])) {
        return nt::STATUS_OBJECT_NAME_INVALID;
    }

    std::vector<std::string> components;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) {
            ++i;
        }
        std::size_t end = i;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        if (end == i) {
            break;
        }
        const std::u16string_view part = path.substr(i, end - i);
        i = end;
        // The drive colon is already removed, so a colon found here lies inside a name, as in
        // "C:\a:b", and refuses the whole path.
        for (char16_t c : part) {
            if (IsInvalidNameChar(c)) {
                return nt::STATUS_OBJECT_NAME_INVALID;
            }
        }
        if (part == u".") {
            continue;
        }
        // Resolved on the text alone: "C:\a\..\..\b" pushes a, drops it, ignores the second ".."
        // on the empty list and ends as b.
        if (part == u"..") {
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        std::string utf8;
        if (!orn::utf::Utf16ToUtf8Strict(part, utf8)) {
            return nt::STATUS_OBJECT_NAME_INVALID;
        }
        components.push_back(std::move(utf8));
    }

    std::string result = machine::MachineRoot();
    result += "/drive_";
    result += static_cast<char>(drive);
    for (const std::string& component : components) {
        // The lookup runs in the path as found on disk so far, so a corrected spelling of a parent
        // is used for its children. Once a folder is missing, the names below it keep the caller's
        // spelling.
        const std::string onDisk = MatchExisting(result, component);
        result += '/';
        result += onDisk;
    }
    out = std::move(result);
    return nt::STATUS_SUCCESS;
}

NTSTATUS PosixPathToWindows(std::string_view posixPath, std::u16string& out)
{
    const std::string prefix = machine::MachineRoot() + "/drive_";
    if (posixPath.size() < prefix.size() + 1 || posixPath.substr(0, prefix.size()) != prefix) {
        return nt::STATUS_OBJECT_PATH_NOT_FOUND;
    }
    const char drive = posixPath[prefix.size()];
    std::string_view rest = posixPath.substr(prefix.size() + 1);
    // The letter must end the folder name: "/drive_c" and "/drive_c/a" pass, "/drive_cx" does not.
    if (drive < 'a' || drive > 'z' || (!rest.empty() && rest[0] != '/')) {
        return nt::STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::u16string wide;
    if (!orn::utf::Utf8ToUtf16Strict(rest, wide)) {
        return nt::STATUS_OBJECT_NAME_INVALID;
    }
    std::u16string result;
    result += static_cast<char16_t>(drive - 32);
    result += u':';
    for (char16_t c : wide) {
        result += (c == u'/') ? u'\\' : c;
    }
    // A bare "C:" would mean the current folder of that drive, so the drive folder itself becomes
    // "C:\".
    if (result.size() == 2) {
        result += u'\\';
    }
    // Trailing separators are dropped, but the three characters of "C:\" stay: "C:\a\" becomes
    // "C:\a".
    while (result.size() > 3 && result.back() == u'\\') {
        result.pop_back();
    }
    out = std::move(result);
    return nt::STATUS_SUCCESS;
}
