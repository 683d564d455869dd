/*
 * Answers queries about symbolic links, drives and mount points from the folders below the machine
 * root. Link lookup and mount-point listing both start from the same drive map and build their
 * names with the same helpers, so a name that is listed can also be resolved while its drive
 * exists. Callers reach it through one accessor, which prefers an installed fake.
 */
#include "platform/machine/NativeNamespace.h"

#include "platform/machine/MachineRoot.h"

#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace machine {
namespace {

// Folds only a-z, so other letters, accented ones included, must match exactly.
bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'a' && x <= u'z') {
            x = static_cast<char16_t>(x - 32);
        }
        if (y >= u'a' && y <= u'z') {
            y = static_cast<char16_t>(y - 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Widens byte by byte, which is right for ASCII only; UTF-8 text would come out garbled.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class MachineNamespace : public INativeNamespace {
public:
    NTSTATUS QuerySymbolicLink(std::u16string_view name, std::u16string& target) override
    {
        if (EqualNoCase(name, u"\\SystemRoot")) {
            target = Volume(2) + u"\\Windows";
            return nt::STATUS_SUCCESS;
        }
        if (EqualNoCase(name, u"\\??\\UNC")) {
            target = u"\\Device\\Mup";
            return nt::STATUS_SUCCESS;
        }
        const std::uint32_t map = DriveMap();
        for (int i = 0; i < 26; ++i) {
            if ((map & (1u << i)) == 0) {
                continue;
            }
            const std::u16string drive = u"\\??\\" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":";
            if (EqualNoCase(name, drive) || EqualNoCase(name, VolumeName(i))) {
                target = Volume(i);
                return nt::STATUS_SUCCESS;
            }
        }
        return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    }

    NTSTATUS QueryDriveMap(std::uint32_t& map) override
    {
        map = DriveMap();
        return nt::STATUS_SUCCESS;
    }

    NTSTATUS QueryMountPoints(std::vector<std::u16string>& names) override
    {
        names.clear();
        const std::uint32_t map = DriveMap();
        for (int i = 0; i < 26; ++i) {
            if ((map & (1u << i)) != 0) {
                names.push_back(u"\\??\\" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":");
                names.push_back(VolumeName(i));
            }
        }
        return nt::STATUS_SUCCESS;
    }

private:
    static std::u16string Volume(int index) { return u"\\Device\\HarddiskVolume" + Ascii(std::to_string(index + 1)); }

    static std::u16string VolumeName(int index)
    {
        char buf[64];
        // The index is zero-based and in hex here, but one-based and decimal in the device name:
        // Z: has "19}" and HarddiskVolume26.
        std::snprintf(buf, sizeof buf, "\\??\\Volume{4f5e0000-0000-0000-0000-0000000000%02x}", index);
        return Ascii(buf);
    }

    // Looks at the disk on every call, so a drive folder that is added or removed shows up in the
    // next query.
    static std::uint32_t DriveMap()
    {
        std::uint32_t map = 1u << 2; // C: always
        const std::string root = MachineRoot();
        for (int i = 0; i < 26; ++i) {
            struct stat st {};
            const std::string dir = root + "/drive_" + static_cast<char>('a' + i);
            if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                map |= 1u << i;
            }
        }
        return map;
    }
};

// Not owned: a test must keep its fake alive until it installs another or nullptr.
std::atomic<INativeNamespace*> g_fake{nullptr};

} // namespace

INativeNamespace& CurrentNativeNamespace()
{
    static MachineNamespace machineNamespace;
    INativeNamespace* fake = g_fake.load();
    return fake != nullptr ? *fake : machineNamespace;
}

void SetNativeNamespaceForTesting(INativeNamespace* fake) { g_fake.store(fake); }

} // namespace machine
