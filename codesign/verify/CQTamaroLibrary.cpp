/*
 * Loads a trust library at run time and asks it about certificate digests. CQModuleHandle runs the
 * general sequence of load, bind, init, finish and unload, and CQTamaroLibrary plugs its own
 * exports into the binding step. LoadTamaroLibrary builds the path, loads the module and obtains
 * one instance, whose functions are then called through its table by slot number. QueryTamaroTrust
 * needs that instance, and DestroyTamaroLibrary must release it while the module is still loaded.
 */
#include "codesign/verify/CQTamaroLibrary.h"

#include "base/machine/OrnInstallPath.h"
#include "platform/tamaro/OrnTrustLibraryLoader.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char16_t kLibraryName[] = u"ornclita.dll";

// Entries of the instance's function table that are used.
constexpr std::size_t kReleaseEntry = 1;
constexpr std::size_t kTrustQueryEntry = 42;
constexpr std::size_t kFreeAnswerEntry = 43;

// The fields of a trust answer that decide.
constexpr std::size_t kAnswerFlagsOffset = 36;
constexpr std::size_t kAnswerByteOffset = 56;

using SetBinaryPathFn = std::int32_t (*)(const char16_t*);
using GetInstanceFn = std::int32_t (*)(void**, std::int32_t);
using ReleaseFn = void (*)(void*);
using TrustQueryFn = std::int32_t (*)(void*, const std::uint8_t*, void**);
using FreeAnswerFn = void (*)(void*, void**);

// The first pointer stored in the instance leads to an array of function addresses, and the index
// picks one. Nothing is checked here, so callers must rule out a null instance first.
void* Entry(void* instance, std::size_t index)
{
    return (*static_cast<void***>(instance))[index];
}

} // namespace

// For a CQTamaroLibrary the derived destructor has already unloaded, so this call finds loaded at
// 0 and returns at once.
CQModuleHandle::~CQModuleHandle()
{
    (void)Unload(); // a destructor has no one to tell
}

// Looks up an export in the loaded module, so moduleHandle must be set first. The output is
// cleared before the name is examined, so a refused name leaves null behind.
OrnCode CQModuleHandle::GetProcAddress(const char16_t* name, void** function)
{
    if (function == nullptr || name == nullptr) {
        return rc::BadArgument;
    }
    *function = nullptr;
    std::string narrow;
    for (const char16_t* p = name; *p != 0; ++p) {
        // A bare cast would keep just the low byte: 0x0141 would turn into 0x41, the letter A, and
        // could match a different export.
        if (*p > 0x7F) {
            return rc::BadArgument; // export names are ASCII
        }
        narrow.push_back(static_cast<char>(*p));
    }
    return OrnTrustLibraryGetProc(moduleHandle, narrow.c_str(), function);
}

// Expects an object that is not loaded, since the handle is overwritten. Each step runs only if
// the one before succeeded, and the first failure code is returned after cleanup.
OrnCode CQModuleHandle::Load(const char16_t* path)
{
    OrnCode code = OrnTrustLibraryLoad(path, &moduleHandle);
    if (OrnFailed(code)) {
        return code;
    }
    // Set before the exports are looked up, because Unload does nothing while this is 0 and a
    // later failure relies on it to free the module.
    loaded = 1;
    void* init = nullptr;
    void* finish = nullptr;
    code = GetProcAddress(u"OrnModuleInit", &init);
    if (OrnSucceeded(code)) {
        moduleInit = reinterpret_cast<InitFn>(init);
        code = GetProcAddress(u"OrnModuleFinish", &finish);
    }
    if (OrnSucceeded(code)) {
        moduleFinish = reinterpret_cast<InitFn>(finish);
        // A virtual call, so the derived class binds its exports before the module's init function
        // runs.
        code = BindFunctions();
    }
    if (OrnSucceeded(code)) {
        code = moduleInit();
        if (OrnSucceeded(code)) {
            // Marked only after init succeeded; Unload therefore does not call finish for a module
            // whose init failed.
            initialised = 1;
        }
    }
    if (OrnFailed(code)) {
        (void)Unload(); // the load's own failure is the one reported
    }
    return code;
}

// Can be called repeatedly: once loaded is 0 it returns Ok. The finish function lives in the
// module, so it must run before the module is unloaded. A failing finish does not stop the unload;
// its code is just passed on.
OrnCode CQModuleHandle::Unload()
{
    if (loaded == 0) {
        return rc::Ok;
    }
    OrnCode result = rc::Ok;
    if (initialised != 0) {
        result = moduleFinish();
        initialised = 0;
    }
    moduleInit = nullptr;
    moduleFinish = nullptr;
    OrnTrustLibraryUnload(moduleHandle);
    moduleHandle = nullptr;
    loaded = 0;
    return result;
}

// Does not release the instance; DestroyTamaroLibrary does that before deleting, while the
// instance's code is still mapped.
CQTamaroLibrary::~CQTamaroLibrary()
{
    ClearFunctions();
    (void)Unload(); // a destructor has no one to tell
}

void CQTamaroLibrary::ClearFunctions()
{
    getInstance = nullptr;
    getInstanceNamespace = nullptr;
    setLogger = nullptr;
    setBinaryPath = nullptr;
    setTempPath = nullptr;
    setRegistryPath = nullptr;
    setLogPath = nullptr;
    setPyxLoaderName = nullptr;
    createNamespace = nullptr;
}

OrnCode CQTamaroLibrary::BindFunctions()
{
    // Clearing first keeps addresses from an earlier binding from surviving when this one stops
    // halfway.
    ClearFunctions();
    struct Binding {
        const char16_t* name;
        void** field;
    };
    const Binding required[] = {{u"TamaroGetInstance_V2", &getInstance},
                                {u"TamaroSetLogger", &setLogger},
                                {u"TamaroSetBinaryPath", &setBinaryPath},
                                {u"TamaroSetTempPath", &setTempPath}};
    // The first missing required export ends the binding, and Load then unloads the module.
    for (const Binding& b : required) {
        const OrnCode code = GetProcAddress(b.name, b.field);
        if (OrnFailed(code)) {
            return code;
        }
    }
    const Binding optional[] = {{u"TamaroCreateNamespace_V4", &createNamespace},
                                {u"TamaroGetInstanceNamespace_V2", &getInstanceNamespace},
                                {u"TamaroSetRegistryPath", &setRegistryPath},
                                {u"TamaroSetLogPath", &setLogPath},
                                {u"TamaroSetPyxLoaderName", &setPyxLoaderName}};
    for (const Binding& b : optional) {
        // These exports are optional: a missing one leaves its pointer null.
        (void)GetProcAddress(b.name, b.field);
    }
    return rc::Ok;
}

OrnCode LoadTamaroLibrary(CQTamaroLibrary** holder)
{
    if (holder == nullptr) {
        return rc::BadArgument;
    }
    if (*holder != nullptr) {
        return rc::Ok;
    }
    OrnWideString folder;
    OrnCode code = GetInstallPath(0, folder, {}, {});
    if (OrnFailed(code)) {
        return code;
    }
    std::u16string path(folder.Data(), folder.Length());
    // Adds a separator only where one is missing, in the style of the folder: "C:\Orn" gives
    // "C:\Orn\ornclita.dll" and "/opt/orn" gives "/opt/orn/ornclita.dll". An empty folder leaves
    // the bare library name.
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') {
        path.push_back(path.front() == u'/' ? u'/' : u'\\');
    }
    path.append(kLibraryName);
    auto* library = new (std::nothrow) CQTamaroLibrary();
    if (library == nullptr) {
        return rc::OutOfMemory;
    }
    code = library->Load(path.c_str());
    if (OrnSucceeded(code)) {
        // Receives the folder rather than the full path, and is called before an instance is
        // requested. The export is a required one, so its pointer was bound if Load succeeded.
        code = reinterpret_cast<SetBinaryPathFn>(library->setBinaryPath)(folder.Data());
    }
    if (OrnSucceeded(code)) {
        code = reinterpret_cast<GetInstanceFn>(library->getInstance)(&library->instance, 0);
    }
    if (OrnFailed(code)) {
        // Works for a half-built library too: the instance is released only if one was obtained.
        // The caller's holder has not been touched yet.
        DestroyTamaroLibrary(&library);
        return code;
    }
    *holder = library;
    return rc::Ok;
}

void DestroyTamaroLibrary(CQTamaroLibrary** holder)
{
    if (holder == nullptr || *holder == nullptr) {
        return;
    }
    CQTamaroLibrary* library = *holder;
    if (library->instance != nullptr) {
        // Must come before the delete, which unloads the module that holds this function.
        reinterpret_cast<ReleaseFn>(Entry(library->instance, kReleaseEntry))(library->instance);
        library->instance = nullptr;
    }
    delete library;
    *holder = nullptr;
}

OrnCode QueryTamaroTrust(CQTamaroLibrary* library, const std::uint8_t digest[32])
{
    if (library == nullptr || library->instance == nullptr || digest == nullptr) {
        return rc::BadArgument;
    }
    void* answer = nullptr;
    const OrnCode code =
        reinterpret_cast<TrustQueryFn>(Entry(library->instance, kTrustQueryEntry))(library->instance, digest, &answer);
    OrnCode result = code;
    if (OrnSucceeded(code)) {
        // Refusal is the starting point, so a query that succeeds without an answer is still
        // refused.
        result = rc::BadData;
        if (answer != nullptr) {
            std::uint32_t flags = 0;
            // Copied byte by byte because the answer is an untyped block, which avoids assumptions
            // about alignment.
            std::memcpy(&flags, static_cast<const std::uint8_t*>(answer) + kAnswerFlagsOffset, sizeof flags);
            const std::uint8_t byte = static_cast<const std::uint8_t*>(answer)[kAnswerByteOffset];
            // All three conditions must hold. Flags 0x1 with byte 0x20 are accepted; flags 0x9 are
            // refused because bit 0x8 is set, and byte 0x10 is refused because bit 0x20 is
            // missing.
            if ((flags & 0x1) != 0 && (flags & 0x8) == 0 && (byte & 0x20) != 0) {
                result = rc::Ok;
            }
        }
    }
    // Tests the pointer and not the code, so an answer left by a failed query is freed as well.
    // The deciding fields have been read by now.
    if (answer != nullptr) {
        reinterpret_cast<FreeAnswerFn>(Entry(library->instance, kFreeAnswerEntry))(library->instance, &answer);
    }
    return result;
}
