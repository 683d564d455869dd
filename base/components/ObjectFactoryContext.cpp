/*
 * Creates components through one reference-counted object factory, kept in a heap-allocated
 * context together with a search path, a class table and a lock. Create has to succeed first;
 * until then the creating calls answer rc::NotOpened. Two search paths exist: the factory's own,
 * set in Create, and the context's copy, which SetSearchPath changes and CreateByClassId passes
 * along with its request. The lock guards only that copy, so creating calls that do not read it go
 * to the factory without locking.
 */
#include "base/components/ObjectFactoryContext.h"

#include "base/components/OwnModuleFolder.h"
#include "base/strings/OrnWideString.h"
#include "base/sync/OrnCriticalSection.h"

#include <new>

namespace {

// Sibling components by class id. The stand-in platform serves these as
// built-ins; on a real machine they are module files next to this one.
const ObjectFactoryClassEntry kClassTable[] = {
    {OrnGuidFromText("B4DE55B8-71E9-7745-9046-999100000001"), u"orncmla"},
    {OrnGuidFromText("EDA6554E-BA15-4E7C-B2F1-000000000101"), u"ornmsgdispa"},
    {OrnGuidFromText("A606FD5D-14FA-B54F-9402-72C4287885B1"), u"ornnetclia"},
    {OrnGuidFromText("716AA4A5-08BF-FA4E-9A9C-B71C159C9F61"), u"ornloga"},
};

} // namespace

struct ObjectFactoryContext::Context {
    OrnWideString searchPath;
    const ObjectFactoryClassEntry* table = kClassTable;
    std::size_t tableLength = sizeof kClassTable / sizeof kClassTable[0];
    IOrnBasObjectFactory5* factory = nullptr;
    OrnCriticalSection lock; // deleted by its destructor when initialised

    // The factory is still null when Create gave up before obtaining one, so a half-built context
    // can be deleted as well.
    ~Context()
    {
        if (factory != nullptr) {
            factory->Release();
        }
    }
};

ObjectFactoryContext::~ObjectFactoryContext()
{
    delete m_context;
}

const ObjectFactoryClassEntry* ObjectFactoryContext::ClassTable(std::size_t* count)
{
    *count = sizeof kClassTable / sizeof kClassTable[0];
    return kClassTable;
}

OrnCode ObjectFactoryContext::Create(ObjectFactoryContext& holder, IQModuleFileVerifier* configuration)
{
    auto* context = new (std::nothrow) Context();
    if (context == nullptr) {
        return rc::OutOfMemory;
    }
    // Until this succeeds the lock cannot be acquired, so it comes before the context is reachable
    // through any holder.
    OrnCode code = context->lock.Initialize();
    if (OrnFailed(code)) {
        delete context;
        return code;
    }
    IOrnBasObjectFactory5* factory = nullptr;
    code = GetOrnBasObjectFactory(5, &factory);
    if (OrnSucceeded(code) && configuration != nullptr) {
        code = factory->SetConfiguration(configuration);
    }
    // Stored even when a step above failed: from here on deleting the context releases the
    // factory, so the single failure exit below needs no release of its own.
    context->factory = factory;
    std::u16string folder;
    if (OrnSucceeded(code)) {
        code = OwnModuleFolder(folder);
    }
    if (OrnSucceeded(code)) {
        code = context->searchPath.AssignRange(folder.data(), folder.data() + folder.size());
    }
    if (OrnSucceeded(code)) {
        code = factory->SetSearchPath(folder.c_str());
    }
    if (OrnFailed(code)) {
        delete context;
        return code;
    }
    // The old context goes only now that the new one is complete. The lock lives inside the
    // context and does not cover this swap, so no other call on the holder may be running.
    delete holder.m_context;
    holder.m_context = context;
    return rc::Ok;
}

OrnCode ObjectFactoryContext::SetSearchPath(const char16_t* folder)
{
    if (folder == nullptr || *folder == 0) {
        return rc::Ok;
    }
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    // Replacing the text may invalidate the view that CreateByClassId holds, so both take the same
    // lock.
    OrnCriticalSectionLock guard;
    const OrnCode code = guard.Acquire(m_context->lock);
    if (OrnFailed(code)) {
        return code;
    }
    const char16_t* end = folder;
    while (*end != 0) {
        ++end;
    }
    return m_context->searchPath.AssignRange(folder, end);
}

std::u16string ObjectFactoryContext::SearchPathForTesting() const
{
    // Without a context, or when the lock cannot be taken, the answer is an empty text, the same
    // as for an empty path.
    if (m_context == nullptr) {
        return {};
    }
    OrnCriticalSectionLock guard;
    if (OrnFailed(guard.Acquire(m_context->lock))) {
        return {};
    }
    return std::u16string(m_context->searchPath.Data(), m_context->searchPath.Length());
}

OrnCode ObjectFactoryContext::CreateByClassId(const OrnGuid& classId, void** object)
{
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    for (std::size_t i = 0; i < m_context->tableLength; ++i) {
        const ObjectFactoryClassEntry& entry = m_context->table[i];
        if (entry.classId == classId) {
            // The path below is a view into the context's text, not a copy, so the guard has to
            // stay held until the factory call returns.
            OrnCriticalSectionLock guard;
            const OrnCode code = guard.Acquire(m_context->lock);
            if (OrnFailed(code)) {
                return code;
            }
            const std::u16string_view path(m_context->searchPath.Data(), m_context->searchPath.Length());
            return m_context->factory->CreateFromModule(path, entry.module, classId, object);
        }
    }
    // The id is in no table entry; the factory was not asked and `object` was not written.
    return rc::BadArgument;
}

OrnCode ObjectFactoryContext::CreateObjectAlt(const ComponentDescriptor& descriptor, void** object)
{
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    return m_context->factory->CreateFromDescriptorAlt(descriptor, object);
}

OrnCode ObjectFactoryContext::CreateObject(const ComponentDescriptor& descriptor, void** object)
{
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    return m_context->factory->CreateFromDescriptor(descriptor, object);
}

OrnCode ObjectFactoryContext::CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                                           void** object)
{
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    // Both pointers are needed below: the module name is passed on and the interface id is
    // dereferenced. A null folder, in contrast, is allowed and becomes the empty text.
    if (descriptor.module == nullptr || descriptor.interfaceId == nullptr) {
        return rc::BadArgument;
    }
    return m_context->factory->CreateFromModule(folder != nullptr ? folder : u"", descriptor.module,
                                                *descriptor.interfaceId, object);
}
