#include "base/machine/OrnProcessInfo.h"

#include "base/core/NtStatusConversion.h"
#include "platform/framework/cmla/StringUtils.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/OrnModule.h"
#include "platform/machine/ProcessTable.h"

#include <new>
#include <string>

namespace {

OrnCode Assign(OrnWideString& out, const std::u16string& text)
{
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

} // namespace

OrnCode GetModuleDirectory(const void* module, OrnWideString& out)
{
    std::u16string dir;
    const OrnCode code = OrnModule::GetModuleDirectory(module, dir);
    return OrnFailed(code) ? code : Assign(out, dir);
}

OrnCode GetProcessNameById(std::uint32_t processId, OrnWideString& out)
{
    std::u16string name;
    const OrnCode code = ErrorFromNtStatus(machine::ProcessTable::Name(processId, name));
    return OrnFailed(code) ? code : Assign(out, name);
}

OrnCode GetOwnModulePath(OrnWideString& out)
{
    std::u16string path;
    const OrnCode code = OrnBasGetStackFrameModulePath(reinterpret_cast<const void*>(&GetOwnModulePath), path);
    return OrnFailed(code) ? code : Assign(out, path);
}

OrnCode GetOwnModuleDirectory(OrnWideString& out)
{
    std::u16string path;
    OrnCode code = OrnBasGetStackFrameModulePath(reinterpret_cast<const void*>(&GetOwnModuleDirectory), path);
    if (OrnFailed(code)) {
        return code;
    }
    // The folder by the framework's string utilities.
    static StringUtils strings;
    std::u16string folder;
    code = strings.FolderOfPath(path, &folder);
    return OrnFailed(code) ? code : Assign(out, folder);
}

OrnCode CreateSharedEnumerator(std::shared_ptr<OrnModuleEnumerator>& holder)
{
    std::shared_ptr<OrnModuleEnumerator> fresh;
    try {
        fresh = std::make_shared<OrnModuleEnumerator>();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    holder = std::move(fresh);
    return rc::Ok;
}

OrnCode EnumerateProcessModules(OrnModuleEnumerator& enumerator, std::uint32_t processId,
                                const std::uint32_t& flags, OrnDriveLookupContext&)
{
    enumerator.Clear();
    if (!machine::ProcessTable::Exists(processId)) {
        return ErrorFromNtStatus(nt::STATUS_INVALID_PARAMETER);
    }
    std::vector<machine::ModuleEntry> modules;
    OrnCode code = ErrorFromNtStatus(machine::ProcessTable::Modules(processId, modules));
    if (OrnFailed(code)) {
        return code;
    }
    const bool wantPath = (flags & (kModuleDosPath | kModuleNativePath)) != 0;
    for (const machine::ModuleEntry& m : modules) {
        std::shared_ptr<OrnModuleRecord> record(new (std::nothrow) OrnModuleRecord());
        if (!record) {
            return rc::OutOfMemory;
        }
        if (wantPath) {
            // Native and DOS forms coincide here: the path is final.
            code = Assign(record->path, m.path);
            if (OrnFailed(code)) {
                return code;
            }
        }
        if ((flags & kModuleBaseAndSize) != 0) {
            record->base = m.base;
            record->size = m.size;
        }
        code = enumerator.Append(std::move(record));
        if (OrnFailed(code)) {
            return code;
        }
    }
    // There are no 32-bit processes to list separately on this machine: the
    // platform value is never that of a 64-bit Windows with a WOW64 layer.
    enumerator.Reset();
    return rc::Ok;
}

OrnCode EnumerateProcesses(OrnProcessEnumerator& enumerator, const std::uint32_t& snapshotFlags,
                           const std::uint32_t& moduleFlags)
{
    enumerator.Clear();
    std::vector<machine::ProcessEntry> processes;
    OrnCode code = ErrorFromNtStatus(machine::ProcessTable::ListProcesses(processes));
    if (OrnFailed(code)) {
        return code;
    }
    code = enumerator.ReserveRecords(processes.size() < 256 ? 256 : processes.size());
    if (OrnFailed(code)) {
        return code;
    }
    for (const machine::ProcessEntry& p : processes) {
        std::shared_ptr<OrnProcessRecord> record(new (std::nothrow) OrnProcessRecord());
        if (!record) {
            return rc::OutOfMemory;
        }
        record->processId = p.processId;
        if ((snapshotFlags & kSnapshotThreadCounts) != 0) {
            record->threadCount = p.threadCount;
            record->threadCountStatus = rc::Ok;
        }
        code = enumerator.Append(std::move(record));
        if (OrnFailed(code)) {
            return code;
        }
    }
    OrnDriveLookupContext context;
    for (std::uint64_t i = 0; i < enumerator.Count(); ++i) {
        OrnProcessRecord& record = *enumerator.At(i);
        if ((snapshotFlags & (kSnapshotDosNames | kSnapshotNativeNames)) != 0) {
            std::u16string image;
            record.nameStatus = ErrorFromNtStatus(machine::ProcessTable::ImagePath(record.processId, image));
            if (OrnSucceeded(record.nameStatus)) {
                record.nameStatus = Assign(record.imageName, image);
            }
        }
        if ((snapshotFlags & kSnapshotModules) != 0) {
            record.modulesStatus = CreateSharedEnumerator(record.modules);
            if (OrnSucceeded(record.modulesStatus)) {
                record.modulesStatus = EnumerateProcessModules(*record.modules, record.processId, moduleFlags, context);
            }
        }
    }
    enumerator.Reset();
    return rc::Ok;
}
