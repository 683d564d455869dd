// The system library's object factory: creates framework components from a
// ComponentDescriptor, by module name and class id. Built-in stand-in
// components are served from a table; a component from a module file is
// created only from an absolute folder and only after the configured
// module-file verifier accepted the file.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>
#include <string_view>

struct ComponentDescriptor {
    const char16_t* kind;    // "Framework"
    const char16_t* version; // "1" (or "Common")
    const char16_t* module;  // module name without extension
    const OrnGuid* interfaceId;
};

// A module file that a verifier checked and keeps open, so it cannot be
// swapped before it is loaded.
class IQVerifiedModuleFile {
public:
    virtual int NativeDescriptor() const = 0;

protected:
    ~IQVerifiedModuleFile() = default;
};

// The verifier handed to the factory as its configuration.
class IQModuleFileVerifier {
public:
    virtual ~IQModuleFileVerifier() = default;
    // Success: *file is the still-open file, or absent when verification is
    // switched off. Failure: *file is absent and the code says why.
    [[nodiscard]] virtual FwCode VerifyModuleFile(const char16_t* modulePath,
                                                  IQVerifiedModuleFile** file) = 0;
    virtual void ReleaseModuleFile(IQVerifiedModuleFile* file) = 0;
};

class IOrnBasObjectFactory5 {
public:
    // Default folder of module files (absolute); an empty text is ignored.
    [[nodiscard]] virtual FwCode SetSearchPath(const char16_t* folder) = 0;
    // The component with class id or interface id `id` of module `module`:
    // a built-in one, else the file "<module>.so" in `folder`.
    [[nodiscard]] virtual FwCode CreateFromModule(std::u16string_view folder, std::u16string_view module,
                                                  const OrnGuid& id, void** object) = 0;
    // *object receives a counted reference to the interface named by the
    // descriptor's interface id.
    [[nodiscard]] virtual FwCode CreateFromDescriptor(const ComponentDescriptor& descriptor,
                                                      void** object) = 0;
    [[nodiscard]] virtual FwCode CreateFromDescriptorAlt(const ComponentDescriptor& descriptor,
                                                         void** object) = 0;
    virtual void Release() = 0;
    // The verifier for module files (not owned; it must outlive the factory).
    [[nodiscard]] virtual FwCode SetConfiguration(IQModuleFileVerifier* verifier) = 0;

protected:
    virtual ~IOrnBasObjectFactory5() = default;
};
using IOrnBasObjectFactory3 = IOrnBasObjectFactory5;

// A new factory of interface version 3 or 5; other versions give 0xE0010054.
[[nodiscard]] FwCode GetOrnBasObjectFactory(std::uint32_t version, IOrnBasObjectFactory5** factory);

// Creation function of a built-in component: *object receives a counted
// reference to the component's interface.
using OrnBuiltInCreateFn = FwCode (*)(void** object);

// Adds a built-in component (module name, interface id, optional class id).
// Stand-ins of other framework modules register themselves with this.
[[nodiscard]] FwCode OrnBasRegisterBuiltInComponent(const char16_t* module, const OrnGuid& interfaceId,
                                                    const OrnGuid* classId, OrnBuiltInCreateFn create);

// Export that a module file offers: creates its component with `id`.
using OrnModuleCreateFn = FwCode (*)(const OrnGuid* id, void** object);
inline constexpr const char* kOrnModuleCreateExport = "OrnCreateComponent";
