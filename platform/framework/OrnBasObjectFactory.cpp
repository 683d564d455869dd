/*
 * Turns a module name and an id into a component object. A descriptor is checked, given the stored
 * search path and then handled like a direct request: the name is validated, the built-in table is
 * searched, and only without a match is a shared library verified, loaded and asked for the
 * component through its export. The table is shared by all factories under one lock, while search
 * path and verifier belong to a single factory under its own. A verifier must be set before a
 * component can come from a file.
 */
#include "platform/framework/OrnBasObjectFactory.h"

#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/cmla/FwHostPath.h"
#include "platform/framework/cmla/IOrnFrameworkObject.h"
#include "platform/framework/log/OrnLogComponent.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "platform/framework/netcli/IOrnNetClient.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct BuiltIn {
    std::u16string module;
    OrnGuid interfaceId;
    // False means classId is only a filler and is not compared; the entry is then found by its
    // interface id alone.
    bool hasClassId;
    OrnGuid classId;
    OrnBuiltInCreateFn create;
};

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<BuiltIn>& Table()
{
    // Built on the first call, so a registration made during static initialisation elsewhere still
    // finds a ready table. Rows may share a creator: the five ravoredurer ids all lead to
    // OrnCreateBaseModule, which is not told which id matched.
    static std::vector<BuiltIn> table{
        {u"orncmla", kIidOrnFrameworkObject, false, {}, &OrnCreateFrameworkObject},
        {u"ornloga", kIidOrnLogComponent, false, {}, &OrnCreateLogComponent},
        {u"ornmsgdispa", ornmsg::kIidOrnMsgDispatcher, false, {}, &ornmsg::OrnMsgCreateDispatcherComponent},
        {u"ravoredurer", kIidOrnBaseModule, false, {}, &OrnCreateBaseModule},
        {u"ravoredurer", kIidOrnBaseModule08, false, {}, &OrnCreateBaseModule},
        {u"ravoredurer", kIidOrnBaseModule0A, false, {}, &OrnCreateBaseModule},
        {u"ravoredurer", kIidOrnBaseModule0E, false, {}, &OrnCreateBaseModule},
        {u"ravoredurer", kIidOrnBaseModule11, false, {}, &OrnCreateBaseModule},
        {u"ornnetclia", kIidOrnNetClient, false, {}, &OrnCreateNetClient},
    };
    return table;
}

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Folding ASCII letters is enough because looked-up names have passed ValidModuleName; OrnNetCliA
// finds ornnetclia.
bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The built-in creation function for (module, id), id matching the
// interface id or the class id.
OrnBuiltInCreateFn FindBuiltIn(std::u16string_view module, const OrnGuid& id)
{
    std::lock_guard<std::mutex> guard(TableLock());
    for (const BuiltIn& b : Table()) {
        // The first match wins and registrations are appended, so a later entry with the same
        // module and id does not replace an earlier one.
        if (SameName(b.module, module) && (b.interfaceId == id || (b.hasClassId && b.classId == id))) {
            return b.create;
        }
    }
    return nullptr;
}

// The name becomes part of a file path, so separators are refused and it cannot lead out of the
// folder. 64 characters pass, 65 do not.
bool ValidModuleName(std::u16string_view module)
{
    if (module.empty() || module.size() > 64) {
        return false;
    }
    for (char16_t c : module) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'_' || c == u'-' || c == u'.';
        if (!ok) {
            return false;
        }
    }
    // Dots are allowed within a name, as in a.b, so these two pass the loop and need their own
    // test.
    return module != u"." && module != u"..";
}

class ObjectFactory final : public IOrnBasObjectFactory5 {
public:
    FwCode SetSearchPath(const char16_t* folder) override
    {
        if (folder == nullptr || *folder == 0) {
            return fwrc::Ok;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_searchPath = folder;
        return fwrc::Ok;
    }

    FwCode CreateFromModule(std::u16string_view folder, std::u16string_view module, const OrnGuid& id,
                            void** object) override
    {
        if (object == nullptr) {
            return fwrc::BadArgument;
        }
        *object = nullptr;
        if (!ValidModuleName(module)) {
            return fwrc::BadArgument;
        }
        if (OrnBuiltInCreateFn create = FindBuiltIn(module, id)) {
            return create(object);
        }
        return LoadFromFile(folder, module, id, object);
    }

    FwCode CreateFromDescriptor(const ComponentDescriptor& descriptor, void** object) override
    {
        if (object == nullptr) {
            return fwrc::BadArgument;
        }
        *object = nullptr;
        // Tested before the views below are built, since making a string view from a null pointer
        // is undefined.
        if (descriptor.kind == nullptr || descriptor.version == nullptr || descriptor.module == nullptr ||
            descriptor.interfaceId == nullptr) {
            return fwrc::BadArgument;
        }
        const std::u16string_view version(descriptor.version);
        if (std::u16string_view(descriptor.kind) != u"Framework" ||
            (version != u"1" && version != u"Common")) {
            return fwrc::NotSupported;
        }
        std::u16string folder;
        {
            // The lock must end with this scope: CreateFromModule may reach LoadFromFile, which
            // takes m_lock again, and a std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m_lock);
            folder = m_searchPath;
        }
        return CreateFromModule(folder, descriptor.module, *descriptor.interfaceId, object);
    }

    FwCode CreateFromDescriptorAlt(const ComponentDescriptor& descriptor, void** object) override
    {
        return CreateFromDescriptor(descriptor, object);
    }

    // There is no count: a single call destroys the factory, whoever else still holds the pointer.
    void Release() override { delete this; }

    FwCode SetConfiguration(IQModuleFileVerifier* verifier) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_verifier = verifier;
        return fwrc::Ok;
    }

private:
    FwCode LoadFromFile(std::u16string_view folder, std::u16string_view module, const OrnGuid& id,
                        void** object)
    {
        IQModuleFileVerifier* verifier;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            verifier = m_verifier;
        }
        std::u16string path(folder);
        if (!path.empty() && path.back() != u'\\' && path.back() != u'/') {
            // The separator follows the folder's style: /opt/mods with module abc gives
            // /opt/mods/abc.so, while C:\mods gives C:\mods\abc.so.
            path.push_back(path.front() == u'/' ? u'/' : u'\\');
        }
        path.append(module).append(u".so");
        std::string hostPath;
        // Only an absolute folder: never the current folder, never a
        // folder relative to it.
        if (folder.empty() || !FwHostPath(path, hostPath)) {
            return fwrc::BadArgument;
        }
        if (verifier == nullptr) {
            return fwrc::ModuleNotTrusted; // nothing is loaded unverified
        }
        IQVerifiedModuleFile* file = nullptr;
        const FwCode verified = verifier->VerifyModuleFile(path.c_str(), &file);
        if (OrnFailed(verified)) {
            return verified;
        }
        // Load the very file that was verified when the verifier kept it open.
        const std::string loadPath =
            file != nullptr ? "/proc/self/fd/" + std::to_string(file->NativeDescriptor()) : hostPath;
        void* library = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Released only after dlopen, because loadPath refers to the descriptor, which has to stay
        // open until then.
        if (file != nullptr) {
            verifier->ReleaseModuleFile(file);
        }
        if (library == nullptr) {
            return fwrc::FileNotFound;
        }
        auto create = reinterpret_cast<OrnModuleCreateFn>(dlsym(library, kOrnModuleCreateExport));
        if (create == nullptr) {
            // No object has come from the library yet, so unloading it here leaves nothing
            // dangling.
            dlclose(library);
            return fwrc::NotSupported;
        }
        // The module stays loaded for the process: its objects may live on.
        return create(&id, object);
    }

    std::mutex m_lock;
    std::u16string m_searchPath;
    IQModuleFileVerifier* m_verifier = nullptr;
};

} // namespace

FwCode GetOrnBasObjectFactory(std::uint32_t version, IOrnBasObjectFactory5** factory)
{
    if (factory == nullptr) {
        return fwrc::BadArgument;
    }
    *factory = nullptr;
    // Both versions get the same class, as IOrnBasObjectFactory3 is an alias of
    // IOrnBasObjectFactory5.
    if (version != 3 && version != 5) {
        return fwrc::NotSupported;
    }
    *factory = new (std::nothrow) ObjectFactory();
    return *factory != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}

FwCode OrnBasRegisterBuiltInComponent(const char16_t* module, const OrnGuid& interfaceId,
                                      const OrnGuid* classId, OrnBuiltInCreateFn create)
{
    if (module == nullptr || !ValidModuleName(module) || create == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(TableLock());
    try {
        // When memory runs out, push_back leaves the table as it was, so a failed registration
        // adds nothing.
        Table().push_back(
            {module, interfaceId, classId != nullptr, classId != nullptr ? *classId : OrnGuid{}, create});
    } catch (const std::bad_alloc&) {
        return fwrc::OutOfMemory;
    }
    return fwrc::Ok;
}
