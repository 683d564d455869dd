// The verifying factory part: an object-factory context whose module-file
// loads are checked by the verifier that the same object implements. The
// component loader embeds one and hands out its factory view.
#pragma once

#include "base/components/ObjectFactoryContext.h"
#include "base/core/ResultCodes.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The factory view: four creating operations over an object-factory
// context.
class IQObjectFactory {
public:
    virtual ~IQObjectFactory() = default;
    [[nodiscard]] virtual OrnCode CreateByClassId(const OrnGuid& classId, void** object) = 0;
    [[nodiscard]] virtual OrnCode CreateObjectAlt(const ComponentDescriptor& descriptor, void** object) = 0;
    [[nodiscard]] virtual OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object) = 0;
    [[nodiscard]] virtual OrnCode CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                                               void** object) = 0;
};

class CQVerifiedObjectFactory : public IQObjectFactory, public IQModuleFileVerifier {
public:
    CQVerifiedObjectFactory() = default;
    // Destroys the context with the holder.
    ~CQVerifiedObjectFactory() override = default;
    CQVerifiedObjectFactory(const CQVerifiedObjectFactory&) = delete;
    CQVerifiedObjectFactory& operator=(const CQVerifiedObjectFactory&) = delete;

    // Makes the context, with this object's verifier as the factory's
    // configuration.
    [[nodiscard]] OrnCode CreateContext();
    ObjectFactoryContext& Holder() { return m_holder; }
    std::u16string SearchPathForTesting() const { return m_holder.SearchPathForTesting(); }

    // Forward unchanged to the holder.
    [[nodiscard]] OrnCode CreateByClassId(const OrnGuid& classId, void** object) override;
    [[nodiscard]] OrnCode CreateObjectAlt(const ComponentDescriptor& descriptor, void** object) override;
    [[nodiscard]] OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object) override;
    [[nodiscard]] OrnCode CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                                       void** object) override;

    // Asks the installed module-file verifier (see InstallModuleFileVerifier).
    // While none is installed every module file is refused (0xE0010070), so
    // only built-in components can be created. A handed-out file goes back to
    // the verifier that made it, even if another was installed meanwhile.
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override;
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override;

private:
    ObjectFactoryContext m_holder;
    std::mutex m_filesLock;
    // Files handed out and not yet released, with the verifier of each.
    std::vector<std::pair<IQVerifiedModuleFile*, IQModuleFileVerifier*>> m_files;
};

// The process-wide module-file verifier behind every verifying factory.
// Base cannot check code signatures itself (that code sits above it), so
// the composition root installs the checking verifier at module
// initialisation and removes it (null) at finalisation and unload. Not
// owned; the verifier must outlive every file it hands out and every call
// that may still be running in it. Any thread; never fails.
void InstallModuleFileVerifier(IQModuleFileVerifier* verifier);
IQModuleFileVerifier* InstalledModuleFileVerifier();
