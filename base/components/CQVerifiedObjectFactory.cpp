/*
 * Forwards creation calls to a held context and acts as that context's module-file verifier. The
 * check itself is passed on to one process-wide verifier, which InstallModuleFileVerifier sets.
 * Each file handed out is recorded in m_files with the verifier it came from, so that
 * ReleaseModuleFile can return it to the same one.
 */
#include "base/components/CQVerifiedObjectFactory.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

std::atomic<IQModuleFileVerifier*> g_verifier{nullptr};

} // namespace

void InstallModuleFileVerifier(IQModuleFileVerifier* verifier)
{
    // The pointer is stored but not owned. The verifier has to live as long as it is installed and
    // as long as files it handed out are still recorded. Installing null makes later checks answer
    // ModuleNotVerified.
    g_verifier.store(verifier);
}

IQModuleFileVerifier* InstalledModuleFileVerifier()
{
    return g_verifier.load();
}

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

FwCode CQVerifiedObjectFactory::VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file)
{
    if (file == nullptr) {
        return rc::BadArgument;
    }
    *file = nullptr;
    // Loaded once, so the check and the record name the same verifier even if another is installed
    // meanwhile.
    IQModuleFileVerifier* verifier = g_verifier.load();
    if (verifier == nullptr) {
        return rc::ModuleNotVerified;
    }
    IQVerifiedModuleFile* verified = nullptr;
    const FwCode code = verifier->VerifyModuleFile(modulePath, &verified);
    // Without a file there is nothing to record or give back, so the verifier's code is returned
    // as it is.
    if (OrnFailed(code) || verified == nullptr) {
        return code;
    }
    {
        std::lock_guard<std::mutex> guard(m_filesLock);
        try {
            m_files.emplace_back(verified, verifier);
        } catch (const std::bad_alloc&) {
            // Without a record the file could not go back: give it back now.
            verifier->ReleaseModuleFile(verified);
            return rc::OutOfMemory;
        }
    }
    *file = verified;
    return code;
}

void CQVerifiedObjectFactory::ReleaseModuleFile(IQVerifiedModuleFile* file)
{
    if (file == nullptr) {
        return;
    }
    IQModuleFileVerifier* verifier = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_filesLock);
        // A file handed out twice has two entries, and each release removes one of them.
        const auto it = std::find_if(m_files.begin(), m_files.end(), [file](const auto& e) { return e.first == file; });
        if (it == m_files.end()) {
            return; // not handed out by this factory
        }
        verifier = it->second;
        // Erasing under the lock means that two threads cannot both claim this entry.
        m_files.erase(it);
    }
    // Called after the lock is dropped, so the verifier's code does not run while m_filesLock is
    // held.
    verifier->ReleaseModuleFile(file);
}
