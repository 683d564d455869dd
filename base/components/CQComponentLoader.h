// The component loader that the plug-in object creates and hands to the
// controller: an object-factory context whose module-file loads go through
// the module-file verifier first.
#pragma once

#include "base/components/CQVerifiedObjectFactory.h"
#include "base/core/OrnInterface.h"

class CQComponentLoader final : public OrnRefCounted<IOrnRefCounted> {
public:
    CQComponentLoader();

    [[nodiscard]] OrnCode Status() const { return m_status; }

    // Folder from which CreateByClassId loads sibling modules; an empty text
    // keeps the previous one.
    [[nodiscard]] virtual OrnCode SetSearchPath(const char16_t* folder);
    // Every component created by descriptor after start-up goes through here.
    [[nodiscard]] virtual OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object);
    // The verifying factory part, used through its factory view (no
    // reference added).
    virtual CQVerifiedObjectFactory* GetFactory();

private:
    ~CQComponentLoader() override = default;

    OrnCode m_status = rc::Ok;
    CQVerifiedObjectFactory m_factory;
};

// Creates a loader; on a failed construction the object is destroyed and its
// status returned.
[[nodiscard]] OrnCode CreateComponentLoader(CQComponentLoader** loader);
