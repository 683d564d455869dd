#include "base/files/OrnPathNormalization.h"

#include "base/core/NtStatusConversion.h"
#include "platform/machine/NativeNamespace.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/ProcessTable.h"

#include <string_view>

namespace {

constexpr OrnCode kLinkChainTooLong = orncode::LinkChainTooLong;
constexpr OrnCode kNotConvertible = orncode::NotConvertible;
// The counter is raised and tested after the device and drive checks of a pass, so the result of
// the 59th substitution is still checked before the 60th pass gives up.
constexpr int kMaxPasses = 60;
// Ends the walk if drive links form a cycle; reaching it is not an error, and the name held at
// that moment is used.
constexpr int kMaxDriveLinks = 1024;

using Text = std::u16string;
using View = std::u16string_view;

View ViewOf(OrnWideStringRef r) { return {r.Data(), static_cast<std::size_t>(r.Length())}; }
View ViewOf(const OrnWideString& s) { return {s.Data(), static_cast<std::size_t>(s.Length())}; }

OrnCode Assign(OrnWideString& out, View text)
{
    // An empty view may hold a null data pointer, so the output is cleared here and no pointers
    // are passed on.
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(View a, View b)
{
    return CompareTextNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool StartsWithNoCase(View text, View prefix)
{
    // The length test must come first: substr would silently shorten a prefix longer than the
    // text.
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The matching rule for devices: the path begins with the device name and
// ends there or goes on with a backslash.
bool DeviceMatches(View path, View device)
{
    // The unit after the device name must be checked, or "\Device\HarddiskVolume1" would also
    // claim "\Device\HarddiskVolume10\a". An empty device is refused because it is a prefix of
    // everything.
    return !device.empty() && StartsWithNoCase(path, device) &&
           (path.size() == device.size() || path[device.size()] == u'\\');
}

// Follows one link. Callers that walk a chain take a failure as "this name is no link", not as an
// error to report.
OrnCode Resolve(View name, Text& target)
{
    return ErrorFromNtStatus(machine::CurrentNativeNamespace().QuerySymbolicLink(name, target));
}

// Drive letter + colon + the rest of the path after the device.
OrnCode DriveOutput(OrnWideString& out, char16_t letter, View path, std::size_t deviceLength)
{
    Text result;
    result.push_back(letter);
    result.push_back(u':');
    // The rest keeps its leading backslash: "\Device\HarddiskVolume3\a" with a device length of 23
    // and letter c gives "c:\a". A path that is just the device gives "c:" without a backslash.
    result.append(path.substr(deviceLength));
    return Assign(out, result);
}

} // namespace

// The first differing unit decides, after folding; if the shorter text is a prefix of the longer,
// the shorter sorts first, so "ab" against "ABC" gives -1.
int CompareTextNoCase(const char16_t* a, std::uint64_t aLength, const char16_t* b, std::uint64_t bLength)
{
    const OrnWideStringRef ra = OrnWideStringRef::FromPointer(a, aLength);
    const OrnWideStringRef rb = OrnWideStringRef::FromPointer(b, bLength);
    const std::uint64_t n = ra.Length() < rb.Length() ? ra.Length() : rb.Length();
    for (std::uint64_t i = 0; i < n; ++i) {
        const int x = Upper(ra.Data()[i]);
        const int y = Upper(rb.Data()[i]);
        if (x != y) {
            return x - y;
        }
    }
    if (ra.Length() == rb.Length()) {
        return 0;
    }
    return ra.Length() < rb.Length() ? -1 : 1;
}

std::uint64_t FindBackslash(OrnWideStringRef text, std::uint64_t start)
{
    for (std::uint64_t i = start; i < text.Length(); ++i) {
        if (text.Data()[i] == u'\\') {
            return i;
        }
    }
    return kOrnAllOnes;
}

const char16_t* FindLastText(OrnWideStringRef text, OrnWideStringRef needle)
{
    const View t = ViewOf(text);
    const View n = ViewOf(needle);
    // An empty needle is refused here because rfind would report a match at the end of the text.
    if (n.empty() || n.size() > t.size()) {
        return nullptr;
    }
    const std::size_t pos = t.rfind(n);
    return pos == View::npos ? nullptr : text.Data() + pos;
}

// Follows a single link, unlike ResolveDriveDevice; a failed look-up leaves the output as it was.
OrnCode ResolveSymbolicLink(OrnWideString& out, OrnWideStringRef name)
{
    Text target;
    const OrnCode code = Resolve(ViewOf(name), target);
    return OrnFailed(code) ? code : Assign(out, target);
}

OrnCode GetProcessDriveLetters(std::vector<char16_t>& letters)
{
    std::uint32_t map = 0;
    const OrnCode code = ErrorFromNtStatus(machine::CurrentNativeNamespace().QueryDriveMap(map));
    if (OrnFailed(code)) {
        return code;
    }
    // Cleared only after the query succeeded, so a failure leaves the caller's list as it was.
    letters.clear();
    for (int bit = 0; bit < 26; ++bit) {
        if ((map & (1u << bit)) != 0) {
            letters.push_back(static_cast<char16_t>(u'a' + bit));
        }
    }
    // Look-ups take the first letter whose device matches, so c wins when several letters share a
    // device. This is a swap, not a rotation: a map of 0xF gives a, b, c, d and then c, b, a, d.
    if (letters.size() >= 2 && letters[0] != u'c') {
        for (std::size_t i = 1; i < letters.size(); ++i) {
            if (letters[i] == u'c') {
                std::swap(letters[0], letters[i]);
                break;
            }
        }
    }
    return rc::Ok;
}

// The first look-up must succeed, since it shows that the letter exists; later failures just mark
// the end of the chain.
OrnCode ResolveDriveDevice(OrnWideString& out, char16_t letter)
{
    const Text link = Text(u"\\??\\") + Upper(letter) + u":";
    Text name;
    OrnCode code = Resolve(link, name);
    if (OrnFailed(code)) {
        return code;
    }
    // \Device\LanmanRedirector\;Z:0000000000012345\server\share: drop the
    // per-logon part so that the name matches the redirector's paths.
    constexpr View kLanman = u"\\Device\\LanmanRedirector";
    // The redirector name is 24 units long, so index 24 is the backslash after it and 25 the
    // semicolon. Erasing from 24 up to the next backslash leaves
    // "\Device\LanmanRedirector\server\share".
    if (name.size() >= 26 && View(name).substr(0, kLanman.size()) == kLanman && name[24] == u'\\' &&
        name[25] == u';') {
        const std::size_t next = name.find(u'\\', 26);
        if (next != Text::npos) {
            name.erase(24, next - 24);
        }
    }
    for (int i = 0; i < kMaxDriveLinks; ++i) {
        Text target;
        if (OrnFailed(Resolve(name, target))) {
            break;
        }
        name = std::move(target);
    }
    return Assign(out, name);
}

// Ok with `converted` left at 0 means that nothing matched, and the caller goes on with other
// means. Redirectors come before drives, so a path on a network share becomes a UNC path even if a
// letter is mapped to it.
OrnCode ConvertDevicePath(OrnDriveLookupContext& context, OrnWideString& out, std::uint8_t* converted,
                          OrnWideStringRef pathRef)
{
    *converted = 0;
    const View path = ViewOf(pathRef);
    constexpr View kDevice = u"\\Device\\";
    // The first eight units are dropped by count without being compared, so the caller must have
    // checked for "\Device\", as ConvertNativePath does.
    const View after = path.size() >= kDevice.size() ? path.substr(kDevice.size()) : View();

    // Network redirectors, chosen by the third and fourth units.
    if (after.size() >= 5) {
        const char16_t u3 = Lower(after[2]);
        const char16_t u4 = Lower(after[3]);
        View first;
        View second;
        if (u3 == u'n' && u4 == u'm') {
            first = u"LanmanRedirector\\";
        } else if (u3 == u'p' && u4 == u'\\') {
            // The longer prefix is tried first; "Mup\" matches these paths too and would leave
            // "DfsClient" standing as the server name.
            first = u"Mup\\DfsClient\\";
            second = u"Mup\\";
        } else if (u3 == u'n' && u4 == u'd') {
            first = u"WinDfs\\Root\\";
            second = u"WinDfs\\";
        } else if (u3 == u'r' && u4 == u'd') {
            first = u"NwRdr\\";
        } else if (u3 == u'f' && u4 == u's') {
            first = u"HGFS\\";
        } else if (u3 == u't' && u4 == u'w') {
            first = u"NetWareRedirector\\";
        }
        View prefix;
        if (!first.empty() && StartsWithNoCase(after, first)) {
            prefix = first;
        } else if (!second.empty() && StartsWithNoCase(after, second)) {
            prefix = second;
        }
        if (!prefix.empty()) {
            // More than one part can precede the server, hence the loop:
            // ";LanmanRedirector\;Z:0000000000012345\server\share" loses one part per round and
            // ends as "server\share". Each round shortens the text, so the loop ends.
            View rest = after.substr(prefix.size());
            // Per-logon parts such as ;Z:0000000000012345\ go.
            while (rest.size() > 3 && (rest[0] == u';' || rest[1] == u':')) {
                const std::size_t next = rest.find(u'\\', 2);
                rest = next == View::npos ? View() : rest.substr(next + 1);
            }
            const OrnCode code = Assign(out, Text(u"\\\\") + Text(rest));
            if (OrnSucceeded(code)) {
                *converted = 1;
            }
            return code;
        }
    }

    // Drive devices.
    if (context.useTable != 0) {
        // The first attempt searches the table as it stands; a miss builds it if needed, and the
        // second attempt searches the new one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (const auto& drive : context.table) {
                if (DeviceMatches(path, ViewOf(drive.device))) {
                    const OrnCode code = DriveOutput(out, drive.letter, path, drive.device.Length());
                    if (OrnSucceeded(code)) {
                        *converted = 1;
                    }
                    return code;
                }
            }
            // A built table is not refreshed on a miss, so a drive mapped after the build is not
            // found through it.
            if (context.built != 0) {
                return rc::Ok;
            }
            std::vector<char16_t> letters;
            const OrnCode code = GetProcessDriveLetters(letters);
            if (OrnFailed(code)) {
                return code;
            }
            context.table.clear();
            for (char16_t letter : letters) {
                OrnDriveLookupContext::Drive drive;
                drive.letter = letter;
                // A letter that does not resolve is left out and does not fail the build.
                if (OrnSucceeded(ResolveDriveDevice(drive.device, letter))) {
                    context.table.push_back(std::move(drive));
                }
            }
            context.built = 1;
        }
        return rc::Ok;
    }
    std::vector<char16_t> letters;
    const OrnCode code = GetProcessDriveLetters(letters);
    if (OrnFailed(code)) {
        return code;
    }
    for (char16_t letter : letters) {
        OrnWideString device;
        if (OrnFailed(ResolveDriveDevice(device, letter))) {
            continue;
        }
        if (DeviceMatches(path, ViewOf(device))) {
            const OrnCode written = DriveOutput(out, letter, path, device.Length());
            if (OrnSucceeded(written)) {
                *converted = 1;
            }
            return written;
        }
    }
    return rc::Ok;
}

OrnCode FindVolumeMountName(OrnWideString& out, std::uint8_t* found, OrnWideStringRef pathRef)
{
    *found = 0;
    const View path = ViewOf(pathRef);
    std::vector<Text> points;
    const OrnCode code = ErrorFromNtStatus(machine::CurrentNativeNamespace().QueryMountPoints(points));
    if (OrnFailed(code)) {
        return code;
    }
    for (Text& name : points) {
        if (name.size() < 48 || View(name).substr(0, 11) != View(u"\\??\\Volume{")) {
            continue;
        }
        const std::size_t brace = name.find(u'}');
        if (brace == Text::npos) {
            continue;
        }
        name.resize(brace + 1);
        Text target;
        if (OrnFailed(Resolve(name, target))) {
            continue;
        }
        // DeviceMatches expects the backslash in the path after the device, so a trailing one on
        // the target would spoil the match.
        if (!target.empty() && target.back() == u'\\') {
            target.pop_back();
        }
        if (DeviceMatches(path, target)) {
            Text result = name + Text(path.substr(target.size()));
            result[1] = u'\\';
            result[2] = u'.';
            const OrnCode written = Assign(out, result);
            if (OrnSucceeded(written)) {
                *found = 1;
            }
            return written;
        }
    }
    return rc::Ok;
}

OrnCode ConvertNativePath(OrnDriveLookupContext& context, OrnWideString& out, OrnWideStringRef pathRef)
{
    Text path(ViewOf(pathRef));
    if (path.empty() || path[0] != u'\\') {
        return rc::BadArgument;
    }
    Text remembered;
    bool haveRemembered = false;
    int passes = 0;
    while (true) {
        const View p = path;
        if (!haveRemembered && p.substr(0, 4) == View(u"\\??\\")) {
            remembered = path;
            haveRemembered = true;
        }
        if (p.size() >= 8 && EqualNoCase(p.substr(0, 8), u"\\Device\\")) {
            std::uint8_t converted = 0;
            const OrnCode code = ConvertDevicePath(context, out, &converted, OrnWideStringRef{p.data(), p.size()});
            if (OrnFailed(code)) {
                return code;
            }
            if (converted != 0) {
                return rc::Ok;
            }
        }
        if (p.substr(0, 4) == View(u"\\??\\") && p.size() >= 6 && p[5] == u':') {
            return Assign(out, p.substr(4));
        }
        if (++passes >= kMaxPasses) {
            return kLinkChainTooLong;
        }
        bool replaced = false;
        // Prefixes are tried from the shortest up, and the first that is a link is replaced: for
        // "\SystemRoot\a", the target of "\SystemRoot" followed by "\a".
        for (std::size_t bs = p.find(u'\\', 1); bs != View::npos; bs = p.find(u'\\', bs + 1)) {
            Text target;
            if (OrnSucceeded(Resolve(p.substr(0, bs), target))) {
                // `p` views the storage of `path`, so it must not be read after this assignment;
                // the break leaves the loop before its step would do so.
                path = target + Text(p.substr(bs));
                replaced = true;
                break;
            }
        }
        if (replaced) {
            continue;
        }
        Text target;
        // The loop above tests only the parts before a backslash, so the whole name still needs
        // its own look-up.
        if (OrnSucceeded(Resolve(p, target))) {
            path = std::move(target);
            continue;
        }
        std::uint8_t found = 0;
        const OrnCode code = FindVolumeMountName(out, &found, OrnWideStringRef{p.data(), p.size()});
        if (OrnFailed(code)) {
            return code;
        }
        if (found != 0) {
            return rc::Ok;
        }
        if (haveRemembered) {
            remembered[1] = u'\\';
            remembered[2] = u'.';
            return Assign(out, remembered);
        }
        return kNotConvertible;
    }
}

OrnCode ConvertLoaderPath(OrnWideString& pathString)
{
    Text path(ViewOf(pathString));
    if (path.empty() || path[0] != u'\\') {
        return rc::Ok;
    }
    if (View(path).substr(0, 4) == View(u"\\??\\")) {
        return Assign(pathString, path.size() <= 4 ? View() : View(path).substr(4));
    }
    // A second backslash is required, so a bare "\SystemRoot" is refused as bad data.
    const std::size_t end = path.find(u'\\', 1);
    if (end == Text::npos) {
        return rc::BadData;
    }
    Text windows;
    const OrnCode code = OrnEnvironment::GetSpecialFolder(OrnEnvironment::Windows, windows);
    if (OrnFailed(code)) {
        return code;
    }
    if (EqualNoCase(View(path).substr(0, end), u"\\SystemRoot")) {
        path = windows + path.substr(end);
    }
    // Still true only if "\SystemRoot" was not replaced by a drive path. With "C:\Windows" as the
    // folder, "\Windows\a" has the matching first component and gets "C:" in front. Only one
    // component is compared, and a path that does not match is returned as it came.
    if (!path.empty() && path[0] == u'\\') {
        const std::size_t firstEnd = path.find(u'\\', 1);
        const std::size_t winSlash = windows.find(u'\\');
        if (winSlash != Text::npos) {
            const View component = View(path).substr(0, firstEnd == Text::npos ? path.size() : firstEnd);
            if (EqualNoCase(component, View(windows).substr(winSlash))) {
                path.insert(0, windows.substr(0, winSlash));
            }
        }
    }
    return Assign(pathString, path);
}

OrnCode GetProcessImageFileName(std::uint32_t processId, OrnWideString& out)
{
    Text image;
    const OrnCode code = ErrorFromNtStatus(machine::ProcessTable::ImagePath(processId, image));
    // The output is written only when the process look-up succeeded.
    return OrnFailed(code) ? code : Assign(out, image);
}

OrnCode GetProcessImagePathName(std::uint32_t processId, OrnWideString& out)
{
    return GetProcessImageFileName(processId, out);
}
