/*
 * Puts a reference-counted loader around a CQVerifiedObjectFactory and forwards path and creation
 * calls to the context inside it. The constructor creates the context, then points it at the main
 * image folder, and keeps the first failure in m_status. CreateComponentLoader turns that status
 * into its own result.
 */
#include "base/components/CQComponentLoader.h"

#include "base/components/OwnModuleFolder.h"

#include <new>

CQComponentLoader::CQComponentLoader()
{
    // This must come first, because it sets up the holder on which SetSearchPath is called below.
    m_status = m_factory.CreateContext();
    if (OrnFailed(m_status)) {
        return;
    }
    std::u16string folder;
    m_status = MainImageFolder(folder);
    if (OrnSucceeded(m_status)) {
        m_status = m_factory.Holder().SetSearchPath(folder.c_str());
    }
}

OrnCode CQComponentLoader::SetSearchPath(const char16_t* folder)
{
    return m_factory.Holder().SetSearchPath(folder);
}

OrnCode CQComponentLoader::CreateObject(const ComponentDescriptor& descriptor, void** object)
{
    return m_factory.Holder().CreateObject(descriptor, object);
}

CQVerifiedObjectFactory* CQComponentLoader::GetFactory()
{
    return &m_factory;
}

OrnCode CreateComponentLoader(CQComponentLoader** loader)
{
    if (loader == nullptr) {
        return rc::BadArgument;
    }
    *loader = nullptr;
    auto* created = new (std::nothrow) CQComponentLoader();
    if (created == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode status = created->Status();
    if (OrnFailed(status)) {
        // The destructor is private, so the loader is given up through its reference count and not
        // with delete.
        created->Release();
        return status;
    }
    *loader = created;
    return rc::Ok;
}
