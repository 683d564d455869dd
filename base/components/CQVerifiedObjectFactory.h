// The verifying factory part: an object-factory context whose module-file
// loads are checked by the verifier that the same object implements. The
// component loader embeds one and hands out its factory view.
#pragma once

#include "base/components/ObjectFactoryContext.h"
#include "base/core/ResultCodes.h"

#include <string>

// The factory view: four creating operations over an object-factory
// context.
class IQObjectFactory {
public:
    virtual ~IQObjectFactory() = default;
    virtual OrnCode CreateByClassId(const OrnGuid& classId, void** object) = 0;
    virtual OrnCode CreateObjectAlt(const ComponentDescriptor& descriptor, void** object) = 0;
    virtual OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object) = 0;
    virtual OrnCode CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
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
    OrnCode CreateContext();
    ObjectFactoryContext& Holder() { return m_holder; }
    std::u16string SearchPathForTesting() const { return m_holder.SearchPathForTesting(); }

    // Forward unchanged to the holder.
    OrnCode CreateByClassId(const OrnGuid& classId, void** object) override;
    OrnCode CreateObjectAlt(const ComponentDescriptor& descriptor, void** object) override;
    OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object) override;
    OrnCode CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                         void** object) override;

    // Code-signature verification is not part of this build: every module
    // file is refused (0xE0010070), so only built-in components can be
    // created.
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override;
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override;

private:
    ObjectFactoryContext m_holder;
};
