// The component loader that the plug-in object creates and hands to the
// controller: an object-factory context whose module-file loads go through
// the module-file verifier first.
#pragma once

#include "base/ObjectFactoryContext.h"
#include "base/OrnInterface.h"

// The factory part that checks module files before the system library's
// factory loads them. Code-signature verification is not available in this
// build, so every module file is refused and only built-in components can
// be created.
class CQModuleFileGate final : public IQModuleFileVerifier {
public:
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override;
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override;
};

class CQComponentLoader final : public OrnRefCounted<IOrnRefCounted> {
public:
    CQComponentLoader();

    OrnCode Status() const { return m_status; }

    // Folder from which CreateByClassId loads sibling modules; an empty text
    // keeps the previous one.
    virtual OrnCode SetSearchPath(const char16_t* folder);
    // Every component created by descriptor after start-up goes through here.
    virtual OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object);
    // The verifying factory (no reference added).
    virtual ObjectFactoryContext* GetFactory();

private:
    ~CQComponentLoader() override = default;

    OrnCode m_status = rc::Ok;
    CQModuleFileGate m_gate;
    ObjectFactoryContext m_context;
};

// Creates a loader; on a failed construction the object is destroyed and its
// status returned.
OrnCode CreateComponentLoader(CQComponentLoader** loader);
