#include "validator/CQADDefinitionsStore.h"

#include <new>

CQADDefinitionsStore::CQADDefinitionsStore()
{
    m_status = m_lock.Initialize();
}

// The lock is deleted by its own destructor (only when initialised), after
// the maps: no holder may exist once the store goes.
CQADDefinitionsStore::~CQADDefinitionsStore() = default;

CQADVersionDefinitions* CQADDefinitionsStore::FindVersion(const std::u16string& version)
{
    auto it = m_versions.find(version);
    return it != m_versions.end() ? &it->second : nullptr;
}

CQADVersionDefinitions* CQADDefinitionsStore::FindOrAddVersion(const std::u16string& version, OrnCode* code)
{
    *code = rc::Ok;
    if (CQADVersionDefinitions* found = FindVersion(version)) {
        return found;
    }
    if (m_versions.size() >= kCQADMaxVersions) {
        *code = rc::CapacityExceeded;
        return nullptr;
    }
    try {
        return &m_versions.try_emplace(version).first->second;
    } catch (const std::bad_alloc&) {
        *code = rc::OutOfMemory;
        return nullptr;
    }
}
