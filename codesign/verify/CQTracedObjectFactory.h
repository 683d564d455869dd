// The object factory that the request-routing client hands the host's
// message-dispatcher library: every module file loaded on the library's
// behalf passes the module-file verifier, and each creation call writes one
// verbose record before and one after it.
//
// Reference counted (starts at 1); creation calls may come from any thread
// and take no lock of their own. Creation results are returned unchanged;
// CreateTracedObjectFactory answers 0xE0010001 without memory or the
// object-factory context's failure. The logger is not owned; without one
// nothing is written.
#pragma once

#include "base/components/CQVerifiedObjectFactory.h"
#include "codesign/verify/CQModuleFileVerifier.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <cstdint>

// The verifying factory part whose module files go through the signature
// check instead of being refused.
class CQSignatureCheckingFactory final : public CQVerifiedObjectFactory {
public:
    explicit CQSignatureCheckingFactory(OrnLogger* logger) : m_verifier(logger) {}
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override
    {
        return m_verifier.VerifyModuleFile(modulePath, file);
    }
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override { m_verifier.ReleaseModuleFile(file); }

private:
    CQModuleFileVerifier m_verifier;
};

class CQTracedObjectFactory {
public:
    // The new count.
    std::int32_t AddRef();
    // The new count; the object is gone when it reaches 0.
    std::int32_t Release();
    [[nodiscard]] OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object);
    [[nodiscard]] OrnCode CreateObjectInFolder(const ComponentDescriptor& descriptor, const char16_t* folder,
                                               void** object);
    // The factory view, valid while this object lives.
    IQObjectFactory* GetServiceInterface() { return &m_factory; }

private:
    friend OrnCode CreateTracedObjectFactory(CQTracedObjectFactory** out, OrnLogger* logger);
    explicit CQTracedObjectFactory(OrnLogger* logger) : m_factory(logger), m_logger(logger) {}
    ~CQTracedObjectFactory() = default;
    bool Tracing() const;

    std::atomic<std::int32_t> m_refs{1};
    CQSignatureCheckingFactory m_factory;
    OrnLogger* m_logger;
};

// Stores a new factory in *out, releasing a different one it held.
[[nodiscard]] OrnCode CreateTracedObjectFactory(CQTracedObjectFactory** out, OrnLogger* logger);
