// Wraps the system library's object factory for component creation: a
// search path for sibling modules, creation by descriptor, by module name
// and by class id. One holder owns one context.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/OrnBasObjectFactory.h"

#include <cstddef>
#include <string>

// A (class id, module name) pair of the class table.
struct ObjectFactoryClassEntry {
    OrnGuid classId;
    const char16_t* module;
};

class ObjectFactoryContext {
public:
    ObjectFactoryContext() = default;
    virtual ~ObjectFactoryContext();
    ObjectFactoryContext(const ObjectFactoryContext&) = delete;
    ObjectFactoryContext& operator=(const ObjectFactoryContext&) = delete;

    // Makes a new context for `holder` (replacing the one it held): a
    // version-5 factory, configured with `configuration` when given, whose
    // search path is the folder of this module. On failure the holder keeps
    // what it had.
    [[nodiscard]] static OrnCode Create(ObjectFactoryContext& holder, IQModuleFileVerifier* configuration);

    [[nodiscard]] virtual OrnCode CreateByClassId(const OrnGuid& classId, void** object);
    [[nodiscard]] virtual OrnCode CreateObjectAlt(const ComponentDescriptor& descriptor, void** object);
    [[nodiscard]] virtual OrnCode CreateObject(const ComponentDescriptor& descriptor, void** object);
    [[nodiscard]] virtual OrnCode CreateByName(const ComponentDescriptor& descriptor, const char16_t* folder,
                                               void** object);

    // An absent or empty folder is ignored. The factory's own search path
    // stays as it was.
    [[nodiscard]] OrnCode SetSearchPath(const char16_t* folder);
    bool HasContext() const { return m_context != nullptr; }
    std::u16string SearchPathForTesting() const;

    static const ObjectFactoryClassEntry* ClassTable(std::size_t* count);

private:
    struct Context;
    Context* m_context = nullptr;
};
