/*
 * Each operation builds a handle on the chosen hive, sets its view, opens the key, makes one value
 * call and closes the key. A step runs only if those before it succeeded, so the caller gets the
 * first failure.
 */
#include "storage/CQRegistryBinaryAccessor.h"

#include "platform/machine/OrnBasWinRegistryHandle.h"

#include <new>

namespace {

// A handle on the hive, switched to the 64-bit view when views exist.
OrnCode OpenHandle(OrnBasWinRegistryHandle& handle)
{
    // The view has to be chosen before the key is opened, because WOW64 redirection is settled at
    // that moment. Without it a 32-bit process could land in the redirected part of the hive.
    if (OrnBasWinRegistryHandle::IsWow64ViewModeSupported()) {
        return handle.SetViewMode(OrnRegistryView64);
    }
    return rc::Ok;
}

OrnBasWinRegistryRootType Root(bool machineWide)
{
    // HKEY_CURRENT_USER depends on the account the process runs under, so a service and a desktop
    // program can see different values at the same path.
    return machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

} // namespace

OrnCode CQRegistryBinaryAccessor::SetBinaryValue(bool machineWide, std::u16string_view keyPath,
                                                 std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    OrnBasWinRegistryHandle handle(Root(machineWide));
    OrnCode code = OpenHandle(handle);
    if (OrnSucceeded(code)) {
        // A key created here stays even when the write after it fails.
        code = handle.OpenOrCreateKey(keyPath);
    }
    if (OrnSucceeded(code)) {
        code = handle.SetBinaryValue(bytes.data(), bytes.size(), name);
        (void)handle.CloseKey(); // the write's code is the one to report
    }
    return code;
}

OrnCode CQRegistryBinaryAccessor::GetBinaryValue(bool machineWide, std::u16string_view keyPath,
                                                 std::u16string_view name, std::vector<std::uint8_t>& out)
{
    OrnBasWinRegistryHandle handle(Root(machineWide));
    OrnCode code = OpenHandle(handle);
    if (OrnSucceeded(code)) {
        code = handle.OpenKeyIfExists(keyPath);
    }
    if (OrnSucceeded(code)) {
        std::vector<std::uint8_t> bytes;
        code = handle.GetBinaryValue(bytes, name);
        (void)handle.CloseKey(); // the read's code is the one to report
        if (OrnSucceeded(code)) {
            // Swapping cannot fail and copies no bytes; the caller's old buffer is freed with the
            // local vector.
            out.swap(bytes);
        }
    }
    return code;
}

OrnCode CQRegistryBinaryAccessor::EnumValues(bool machineWide, std::u16string_view keyPath,
                                             std::vector<std::u16string>& names)
{
    OrnBasWinRegistryHandle handle(Root(machineWide));
    OrnCode code = OpenHandle(handle);
    if (OrnSucceeded(code)) {
        code = handle.OpenKeyIfExists(keyPath);
    }
    if (OrnSucceeded(code)) {
        std::vector<std::u16string> found;
        // Listed into a local vector, so a listing that fails halfway leaves the caller's names as
        // they were.
        code = handle.EnumValues(found);
        (void)handle.CloseKey(); // the listing's code is the one to report
        if (OrnSucceeded(code)) {
            names.swap(found);
        }
    }
    return code;
}

OrnCode CQRegistryBinaryAccessor::DeleteValue(bool machineWide, std::u16string_view keyPath,
                                              std::u16string_view name)
{
    OrnBasWinRegistryHandle handle(Root(machineWide));
    OrnCode code = OpenHandle(handle);
    if (OrnSucceeded(code)) {
        code = handle.OpenKeyIfExists(keyPath);
    }
    if (OrnSucceeded(code)) {
        code = handle.DeleteValue(name);
        (void)handle.CloseKey(); // the delete's code is the one to report
    }
    return code;
}
