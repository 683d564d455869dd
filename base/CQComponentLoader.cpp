/*
 * Ties an object-factory context to a gate that refuses module files, and forwards path and
 * creation calls to that context. The constructor cannot return a code, so it leaves its result in
 * m_status. CreateComponentLoader reads that status before it hands the loader out, so a caller
 * never receives one whose start-up failed.
 */
#include "base/CQComponentLoader.h"

#include "base/OwnModuleFolder.h"

#include <new>

FwCode CQModuleFileGate::VerifyModuleFile(const char16_t*, IQVerifiedModuleFile** file)
{
    // Cleared although the answer is a refusal, so the caller does not go on with an old pointer.
    if (file != nullptr) {
        *file = nullptr;
    }
    return rc::ModuleNotVerified;
}

void CQModuleFileGate::ReleaseModuleFile(IQVerifiedModuleFile*) {}

CQComponentLoader::CQComponentLoader()
{
    // m_gate is declared before m_context, so it is built earlier and destroyed later than the
    // context that gets its address here.
    m_status = ObjectFactoryContext::Create(m_context, &m_gate);
    if (OrnFailed(m_status)) {
        return;
    }
    std::u16string folder;
    m_status = MainImageFolder(folder);
    if (OrnSucceeded(m_status)) {
        m_status = m_context.SetSearchPath(folder.c_str());
    }
}

OrnCode CQComponentLoader::SetSearchPath(const char16_t* folder)
{
    return m_context.SetSearchPath(folder);
}

OrnCode CQComponentLoader::CreateObject(const ComponentDescriptor& descriptor, void** object)
{
    return m_context.CreateObject(descriptor, object);
}

ObjectFactoryContext* CQComponentLoader::GetFactory()
{
    return &m_context;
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
        created->Release();
        return status;
    }
    *loader = created;
    return rc::Ok;
}
