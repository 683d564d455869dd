#include "base/machine/OrnInstallPath.h"

#include "platform/framework/cmla/FileUtils.h"
#include "platform/framework/cmla/StringUtils.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/OrnEnvironment.h"

#include <string>
#include <string_view>

namespace {

struct RegistrySource {
    const char16_t* key;
    const char16_t* value;
    std::uint32_t viewMode;
};

// Key texts exactly as the products write them (mixed case, and the
// trailing backslash of the setup key); the hive ignores both.
const RegistrySource* RegistrySourceOf(OrnInstallPathKind kind)
{
    static const RegistrySource kSources[] = {
        {u"SOFTWARE\\Orn\\Orn1", u"OrnDir", 1},                  // 0
        {u"SOFTWARE\\Orn\\Orn1", u"OrnAllUsersDir", 1},          // 1
        {u"SOFTWARE\\ORN\\OrnAdmin1", u"AdminCommonDir", 1},     // 2
        {u"SOFTWARE\\ORN\\OrnAdmin1", u"AdminAllUsersDir", 1},   // 3
        {u"SOFTWARE\\ORN\\OrnAdmin1", u"AdminServerInstDir", 1}, // 4
        {nullptr, nullptr, 0},                                   // 5: special folder
        {nullptr, nullptr, 0},                                   // 6: special folder
        {nullptr, nullptr, 0},                                   // 7: kind 1 + "pyx"
        {u"SOFTWARE\\Orn\\Qev", u"QevCommonDir", 2},             // 8
        {u"SOFTWARE\\ORN\\Framework\\1", u"Dir", 2},             // 9
        {u"SOFTWARE\\ORN\\Setup\\", u"Dir", 2},                  // 10
        {u"SOFTWARE\\ORN\\Setup\\", u"install_base_path", 2},    // 11
    };
    if (kind < 0 || kind > 11 || kSources[kind].key == nullptr) {
        return nullptr;
    }
    return &kSources[kind];
}

// The framework's string and file utilities (path combination and the
// final form of a path).
StringUtils& Strings()
{
    static StringUtils utils;
    return utils;
}

FileUtils& Files()
{
    static FileUtils utils;
    return utils;
}


OrnCode AssignText(OrnWideString& out, std::u16string_view text)
{
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

// One separator unless the path is empty or ends in one; then the
// component as it is (an empty component still adds the separator).
OrnCode AppendPathComponent(OrnWideString& path, OrnWideStringRef component)
{
    if (!path.IsEmpty()) {
        const char16_t last = path.Data()[path.Length() - 1];
        if (last != u'\\' && last != u'/') {
            const OrnCode code = path.PushBack(u'\\');
            if (OrnFailed(code)) {
                return code;
            }
        }
    }
    if (component.IsEmpty()) {
        return rc::Ok;
    }
    return path.AppendRange(component.Data(), component.Data() + component.Length());
}

OrnCode ReadRegistryValue(const RegistrySource& source, OrnWideString& out)
{
    OrnBasWinRegistryHandle handle(HKEY_LOCAL_MACHINE);
    if (OrnBasWinRegistryHandle::IsWow64ViewModeSupported()) {
        (void)handle.SetViewMode(source.viewMode); // unsupported view: read in the default one
    }
    OrnCode code = handle.OpenKeyIfExists(source.key);
    if (OrnSucceeded(code)) {
        std::u16string value;
        code = handle.GetStringValue(value, source.value);
        if (OrnSucceeded(code)) {
            code = AssignText(out, value);
        }
        (void)handle.CloseKey(); // the read's code is the one to report
    }
    return code;
}

} // namespace

OrnCode ReadHklmStringValue(const char16_t* keyPath, const char16_t* valueName, OrnWideString& out, bool firstView)
{
    OrnBasWinRegistryHandle handle(HKEY_LOCAL_MACHINE);
    if (OrnBasWinRegistryHandle::IsWow64ViewModeSupported()) {
        (void)handle.SetViewMode(firstView ? 1 : 2); // unsupported view: read in the default one
    }
    OrnCode code = handle.OpenKeyIfExists(keyPath != nullptr ? keyPath : u"");
    if (OrnSucceeded(code)) {
        std::u16string value;
        code = handle.GetStringValue(value, valueName != nullptr ? valueName : u"");
        if (OrnSucceeded(code)) {
            code = AssignText(out, value);
        }
        (void)handle.CloseKey(); // the read's code is the one to report
    }
    return code;
}

OrnCode GetInstallPathFromSpecialFolder(std::uint32_t folderKind, OrnWideString& out, OrnWideStringRef subPath,
                                        bool subPathBeforeLeaf, OrnWideStringRef user, OrnWideStringRef leaf)
{
    std::uint32_t folder = 0;
    switch (folderKind) {
    case 12: folder = OrnEnvironment::CommonAppData; break;
    case 13: folder = OrnEnvironment::AppData; break;
    case 14: folder = OrnEnvironment::LocalAppData; break;
    default: return rc::IncompatibleBuffer;
    }
    std::u16string base;
    OrnCode code = user.IsEmpty() ? OrnEnvironment::GetSpecialFolder(folder, base)
                                  : OrnEnvironment::GetSpecialFolderForUser(folder, base, user.View());
    if (OrnFailed(code)) {
        return code;
    }
    out.Erase(0, OrnWideString::npos);
    const OrnWideStringRef orn = OrnWideStringRef::FromCString(u"Orn");
    OrnWideStringRef parts[4] = {OrnWideStringRef{base.data(), base.size()}, orn, leaf, subPath};
    std::size_t count = 3;
    if (!subPath.IsEmpty()) {
        count = 4;
        if (subPathBeforeLeaf) {
            parts[2] = subPath;
            parts[3] = leaf;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        code = AppendPathComponent(out, parts[i]);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

OrnCode GetInstallPath(OrnInstallPathKind kind, OrnWideString& out, OrnWideStringRef subPath, OrnWideStringRef user)
{
    const OrnWideStringRef leaf = OrnWideStringRef::FromCString(u"qev1");
    if (kind == 5) {
        return GetInstallPathFromSpecialFolder(13, out, subPath, false, user, leaf);
    }
    if (kind == 6) {
        return GetInstallPathFromSpecialFolder(14, out, subPath, false, user, leaf);
    }
    std::uint32_t maxPath = 0;
    OrnCode code = OrnEnvironment::GetMaxPathLength(maxPath, 0);
    if (OrnFailed(code)) {
        return code;
    }
    out.Erase(0, OrnWideString::npos);
    OrnWideString directory;
    code = directory.Reserve(static_cast<std::uint64_t>(maxPath) + 1, true);
    if (OrnFailed(code)) {
        return rc::OutOfMemory;
    }
    if (kind == 7) {
        code = GetInstallPath(1, directory, OrnWideStringRef::FromCString(u"pyx"), OrnWideStringRef{});
    } else if (const RegistrySource* source = RegistrySourceOf(kind)) {
        code = ReadRegistryValue(*source, directory);
    } else {
        code = rc::NotImplemented;
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (!subPath.IsEmpty()) {
        std::u16string joined;
        code = Strings().CombinePaths(directory.View(), subPath.View(), &joined);
        if (OrnFailed(code)) {
            return code;
        }
        code = AssignText(directory, joined);
        if (OrnFailed(code)) {
            return code;
        }
    }
    // The framework hands back the path in its final form.
    std::u16string finalForm;
    code = Files().PathFinalForm(&finalForm, directory.View());
    if (OrnFailed(code)) {
        return code;
    }
    return AssignText(out, finalForm);
}
