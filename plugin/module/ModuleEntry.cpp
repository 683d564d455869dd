// What the host and the loader call directly: the load and unload hooks, the
// four exports and the module's counted initialisation. Only this file is
// compiled into the module itself; everything else comes from the
// subsystem libraries.
#include "base/components/OrnFrameworkObject.h"
#include "base/core/OrnException.h"
#include "base/crypto/CryptoLibraryScope.h"
#include "base/log/OrnLogLibrary.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/sys/OrnSysDll.h"
#include "plugin/CQModuleLockCounter.h"
#include "plugin/CQServicePlugin.h"
#include "plugin/ModuleEntryState.h"
#include "plugin/ModuleFileVerification.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#define QEV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The lock counter while the module is initialised.
std::atomic<CQModuleLockCounter*> g_lockCounter{nullptr};

void DestroyLockCounter() noexcept
{
    delete g_lockCounter.exchange(nullptr);
}

// Runs one step of the initialisation or finalisation: an exception that
// escapes it (an allocation failing inside it) answers 0xE0010001 instead
// of ending the process.
template <class Step>
OrnCode RunStep(Step step) noexcept
{
    return OrnCallGuarded([&]() -> OrnCode {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            return rc::Ok;
        } else {
            return step();
        }
    });
}

OrnCode InitializeModule() noexcept
{
    // The counter is made first but published only once every step has
    // succeeded: GetOrnObject takes no lock and works before and after a
    // failed initialisation, and a plug-in object made meanwhile must hold no
    // count on a counter that this failure path frees.
    std::unique_ptr<CQModuleLockCounter> counter(new (std::nothrow) CQModuleLockCounter());
    if (counter == nullptr) {
        return rc::OutOfMemory;
    }
    OrnCode code = RunStep([] { return InternalInitializeOrnSysDll(); });
    if (OrnFailed(code)) {
        return code;
    }
    code = RunStep([] { return OrnEnvironment::InitializeEnvironment(); });
    if (OrnFailed(code)) {
        (void)RunStep([] { InternalDestroyOrnSysDll(); });
        return code;
    }
    code = RunStep([] { return InitFrameworkObject(); });
    if (OrnFailed(code)) {
        (void)RunStep([] { OrnEnvironment::DestroyEnvironment(); });
        (void)RunStep([] { InternalDestroyOrnSysDll(); });
        return code;
    }
    // Module files that components come from must carry a trusted signature.
    InstallModuleFileVerification();
    // Only the first initialisation gets here, after the last finalisation
    // (or none) made the pointer absent.
    g_lockCounter.store(counter.release());
    return rc::Ok;
}

// Every step runs, whatever an earlier one answered; the first failure is
// the answer.
OrnCode FinalizeModule() noexcept
{
    RemoveModuleFileVerification();
    DestroyLockCounter();
    const OrnCode environment = RunStep([] { OrnEnvironment::DestroyEnvironment(); });
    const OrnCode system = RunStep([] { InternalDestroyOrnSysDll(); });
    return OrnFailed(environment) ? environment : system;
}

void DoNothingHook() noexcept {}

constexpr ModuleDescriptor kModuleDescriptor{&DoNothingHook, &InitializeModule, &FinalizeModule, &DoNothingHook};

constinit ModuleEntryState g_module(kModuleDescriptor);

// The module's own hold on the crypto library for its whole load.
CryptoLibraryScope g_moduleCryptoScope;

// Runs at unload, before the module's crypto scope goes: the framework
// globals outlive every finalisation and go only with the module.
struct ModuleUnloadSteps {
    ModuleUnloadSteps() noexcept = default;
    ~ModuleUnloadSteps()
    {
        // A host that never finished: no loader may reach the verifier
        // once its code is gone.
        RemoveModuleFileVerification();
        ReleaseLogLibraryAtUnload();
        ReleaseFrameworkObject();
        ShutdownCryptoLibraryHolder();
        // A counter left by a host that never finished: nothing can use it
        // once the module is gone.
        DestroyLockCounter();
    }
};
ModuleUnloadSteps g_unloadSteps;

} // namespace

namespace {

// The loader's notifications, as the runtime's entry point passes them on
// after its own set-up and before its own tear-down.
std::int32_t ModuleAttachCallback(void* module, std::int32_t reason, void* reserved) noexcept
{
    return g_module.AttachCallback(module, reason, reserved);
}

__attribute__((constructor)) void OnModuleLoad() noexcept
{
    (void)ModuleAttachCallback(nullptr, ModuleEntryState::kProcessAttach, nullptr);
}

__attribute__((destructor)) void OnModuleUnload() noexcept
{
    (void)ModuleAttachCallback(nullptr, ModuleEntryState::kProcessDetach, nullptr);
}

} // namespace

// No exception leaves an export: each one's body is guarded, so one that
// escapes answers 0xE0010001 (the module entry state guards every hook it
// runs as well).
QEV_EXPORT OrnCode OrnModuleInit() noexcept
{
    return OrnCallGuarded([] { return g_module.Init(); });
}

QEV_EXPORT OrnCode OrnModuleFinish() noexcept
{
    return OrnCallGuarded([] { return g_module.Finish(); });
}

QEV_EXPORT std::uint32_t GetLockCount() noexcept
{
    const CQModuleLockCounter* counter = g_lockCounter.load();
    return counter != nullptr ? counter->Count() : 0;
}

QEV_EXPORT OrnCode GetOrnObject(const OrnGuid* interfaceId, void** object) noexcept
{
    return OrnCallGuarded([&]() -> OrnCode {
        if (interfaceId == nullptr || std::memcmp(interfaceId, &kIidQServicePlugin, sizeof(OrnGuid)) != 0) {
            return rc::BadArgument;
        }
        if (object == nullptr) {
            return rc::BadArgument;
        }
        auto* plugin = new (std::nothrow) CQServicePlugin(g_lockCounter.load());
        if (plugin == nullptr) {
            return rc::OutOfMemory;
        }
        *object = static_cast<IQServicePlugin*>(plugin);
        return rc::Ok;
    });
}
