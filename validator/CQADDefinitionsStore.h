// In-memory cache of the app-data definitions read from "add.zip": per
// version the application definitions and the var-type groups, and the
// structure info. Owned by one validator (CQBaseADValidator), which shares
// it with its reader (CQADVXmlReader); both work on the maps directly while
// they hold Lock() (re-entrant for the holding thread). The structure info
// is read and filled under the document store's lock of the calling storage
// operation instead. Entries are only added, never replaced: the validator
// keeps pointers into the maps, and std::map nodes never move.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "validator/CQADDefinitions.h"
#include "validator/CQADStructureEntry.h"

#include <cstddef>
#include <map>
#include <string>

// Versions are named by application data. Only a version whose definitions
// the archive holds is kept (a failed load leaves no entry), and at most this
// many, so data naming ever new versions can neither grow the cache nor take
// the places of real ones.
constexpr std::size_t kCQADMaxVersions = 64;

using CQADVarTypeGroup = std::map<std::u16string, CQADStoredVarType, docorder::Utf16Less>;

struct CQADVersionDefinitions {
    std::map<std::u16string, CQADAppDefinition, docorder::Utf16Less> apps;
    std::map<std::u16string, CQADVarTypeGroup, docorder::Utf16Less> groups;
};

class CQADDefinitionsStore {
public:
    // Initialises the critical section; the outcome is ConstructionStatus().
    CQADDefinitionsStore();
    virtual ~CQADDefinitionsStore();
    CQADDefinitionsStore(const CQADDefinitionsStore&) = delete;
    CQADDefinitionsStore& operator=(const CQADDefinitionsStore&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    OrnCriticalSection& Lock() { return m_lock; }

    // The entry of a version, added (empty) when missing; null with
    // 0xE0010001 when memory runs out and with 0xE0010181 when the cap of
    // versions is reached. Called only once the definitions to store in it
    // were read. Caller holds Lock().
    CQADVersionDefinitions* FindOrAddVersion(const std::u16string& version, OrnCode* code);
    // The entry of a version or null. Caller holds Lock().
    CQADVersionDefinitions* FindVersion(const std::u16string& version);

    std::map<std::u16string, CQADVersionDefinitions, docorder::Utf16Less>& Versions() { return m_versions; }
    CQADStructureMap& StructureInfo() { return m_structure; }

private:
    OrnCode m_status = rc::Ok;
    std::map<std::u16string, CQADVersionDefinitions, docorder::Utf16Less> m_versions;
    CQADStructureMap m_structure;
    OrnCriticalSection m_lock;
};
