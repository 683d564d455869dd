#include "base/components/CQVerifiedObjectFactory.h"

OrnCode CQVerifiedObjectFactory::CreateContext()
{
    return ObjectFactoryContext::Create(m_holder, this);
}

OrnCode CQVerifiedObjectFactory::CreateByClassId(const OrnGuid& classId, void** object)
{
    return m_holder.CreateByClassId(classId, object);
}

OrnCode CQVerifiedObjectFactory::CreateObjectAlt(const ComponentDescriptor& descriptor, void** object)
{
    return m_holder.CreateObjectAlt(descriptor, object);
}

OrnCode CQVerifiedObjectFactory::CreateObject(const ComponentDescriptor& descriptor, void** object)
{
    return m_holder.CreateObject(descriptor, object);
}

OrnCode CQVerifiedObjectFactory::CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                                              void** object)
{
    return m_holder.CreateByName(descriptor, folder, object);
}

FwCode CQVerifiedObjectFactory::VerifyModuleFile(const char16_t*, IQVerifiedModuleFile** file)
{
    if (file != nullptr) {
        *file = nullptr;
    }
    return rc::ModuleNotVerified;
}

void CQVerifiedObjectFactory::ReleaseModuleFile(IQVerifiedModuleFile*) {}
