// Reads the definitions of "add.zip" on demand into a definitions store:
// var-type groups ("<version>/types/<group>.xml"), application definitions
// ("<version>/app/<app>.xml") and the structure info ("struct.xml"). Each
// load opens the signed archive afresh (its signature is checked on every
// open), takes the entry by exact name into memory and parses it; nothing
// of a refused file stays in the store. Owned by its validator; used on the
// thread that holds the store's lock (LoadStructure: the document store's
// lock). Failures are answered as result codes and printed with
// ADDebugPrint in the words of the definitions format.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"
#include "validator/CQADDefinitionsStore.h"

class CQADVXmlReaderFactory;

class CQADVXmlReader {
public:
    // `store` is not owned and must outlive the reader; the archive factory
    // comes from its singleton. ConstructionStatus() is 0xE0010002 when the
    // store or the archive factory is missing.
    CQADVXmlReader(CQADDefinitionsStore* store, OrnLogger* logger);
    virtual ~CQADVXmlReader() = default;
    CQADVXmlReader(const CQADVXmlReader&) = delete;
    CQADVXmlReader& operator=(const CQADVXmlReader&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // 0 when the group is stored (read now or before), else the failure.
    [[nodiscard]] virtual OrnCode LoadVarTypes(const char16_t* version, const char16_t* group);
    // 0 when the application's definition is stored, else the failure.
    [[nodiscard]] virtual OrnCode LoadAppDataDefinitions(const char16_t* version, const char16_t* app);
    // 0 when the structure info is filled (now or before), else the failure;
    // a failing load may leave it partly filled (the validator clears it).
    [[nodiscard]] virtual OrnCode LoadStructure();

private:
    [[nodiscard]] OrnCode ReadEntryInto(const std::u16string& entryName, class OrnMemoryStream& out);

    OrnCode m_status = rc::Ok;
    CQADVXmlReaderFactory* m_archiveFactory = nullptr;
    OrnLogger* m_logger;
    CQADDefinitionsStore* m_store;
};
