/*
 * Loads definitions from the signed archive into the shared store the first time they are asked
 * for. The two loads by version hold the store's lock, look for an existing entry, read the file
 * into memory, parse it into local records and insert these only when everything succeeded. The
 * structure load takes no lock and parses straight into the store's map. Exceptions from failed
 * allocations end in each load method and come back as a result code.
 */
#include "validator/CQADVXmlReader.h"

#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "validator/ADDebugPrint.h"
#include "validator/CQADDefinitionsParser.h"
#include "validator/CQADVXmlReaderFactory.h"
#include "validator/CQADXmlDomBuilder.h"
#include "validator/ParseVarTypes.h"

#include <new>
#include <utility>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{3F9D2C6A-8B14-4E07-A5C2-71D0E4B9F6A8}";

CQADVXmlReader::CQADVXmlReader(CQADDefinitionsStore* store, OrnLogger* logger)
    : m_archiveFactory(GetADVXmlReaderFactory()), m_logger(logger), m_store(store)
{
    // The constructor can only record the failure. The load methods use both pointers without
    // checking them, so ConstructionStatus() must be consulted before the first load.
    if (m_archiveFactory == nullptr || m_store == nullptr) {
        m_status = rc::BadArgument;
    }
}

OrnCode CQADVXmlReader::ReadEntryInto(const std::u16string& entryName, OrnMemoryStream& out)
{
    IOrnSignedArchive* archive = nullptr;
    OrnCode result = m_archiveFactory->OpenArchive(&archive, m_logger);
    if (OrnFailed(result)) {
        return result;
    }
    result = archive->ReadEntry(entryName.c_str(), &out);
    // The opened archive belongs to this method and is deleted whether or not the entry could be
    // read; the result is kept in a local until then.
    delete archive;
    return result;
}

OrnCode CQADVXmlReader::LoadVarTypes(const char16_t* version, const char16_t* group)
{
    if (version == nullptr || group == nullptr) {
        return rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnFailed(result)) {
        return result;
    }
    try {
        // Looked up under the same lock as the insertion below, so two threads asking for one
        // group cannot both load it. FindVersion adds nothing, so a miss does not use up a version
        // place.
        if (const CQADVersionDefinitions* known = m_store->FindVersion(version);
            known != nullptr && known->groups.count(group) != 0) {
            return rc::Ok;
        }
        std::vector<CQADVarType> types;
        OrnMemoryStream stream;
        // Version "1.0" and group "net" give "1.0/types/net.xml".
        result = ReadEntryInto(std::u16string(version) + u"/types/" + group + u".xml", stream);
        if (OrnSucceeded(result)) {
            result = ParseVarTypes(&stream, types, XmlElementSpec{});
        }
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            ADDebugPrint(u"CQADVXmlReader::LoadVarTypes - load of data types for version: %s and group: %s failed\n",
                         version, group);
            return result;
        }
        // Built aside: a group half stored would be taken for a whole one.
        CQADVarTypeGroup stored;
        result = StoreVarTypes(types, stored);
        if (OrnFailed(result)) {
            // Only a refused type gets the message; running out of memory is passed on without
            // one.
            if (result == rc::BadData) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
                ADDebugPrint(u"CQADVXmlReader::LoadVarTypes - both regexp and enum types for value\n");
            }
            return result;
        }
        // Only now, with the group in hand, may its version take a place.
        CQADVersionDefinitions* definitions = m_store->FindOrAddVersion(version, &result);
        if (definitions == nullptr) {
            return result;
        }
        // Inserts without replacing, which keeps pointers that the validator holds into the map
        // valid.
        definitions->groups.try_emplace(group, std::move(stored));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQADVXmlReader::LoadAppDataDefinitions(const char16_t* version, const char16_t* app)
{
    if (version == nullptr || app == nullptr) {
        return rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnFailed(result)) {
        return result;
    }
    try {
        // A version may be known through its var-type groups alone, so the application is looked
        // up separately.
        if (const CQADVersionDefinitions* known = m_store->FindVersion(version);
            known != nullptr && known->apps.count(app) != 0) {
            return rc::Ok;
        }
        CQADXmlElement root;
        OrnMemoryStream stream;
        result = ReadEntryInto(std::u16string(version) + u"/app/" + app + u".xml", stream);
        if (OrnSucceeded(result)) {
            result = BuildXmlDom(&stream, root);
        }
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            ADDebugPrint(u"CQADVXmlReader::LoadAppDataDefinitions - no definition xml found for version: %s and app: "
                         u"%s failed\n",
                         version, app);
            return result;
        }
        // Has to precede ReadAppDefinition, which refuses an object child that is not an attribute
        // and an attribute with more than one child.
        RemoveDescriptionElements(root);
        CQADAppDefinition definition;
        result = ReadAppDefinition(root, definition, m_logger);
        if (OrnFailed(result)) {
            // The parser may already have printed the exact reason, but some of its refusals are
            // silent and none names the file; this message adds version and application.
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            ADDebugPrint(u"CQADVXmlReader::LoadAppDataDefinitions - load of data definition for version: %s and app: "
                         u"%s failed\n",
                         version, app);
            return result;
        }
        // Only a version whose definition was found may take a place: names
        // made up in application data must not fill the cap.
        CQADVersionDefinitions* definitions = m_store->FindOrAddVersion(version, &result);
        if (definitions == nullptr) {
            return result;
        }
        definitions->apps.try_emplace(app, std::move(definition));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQADVXmlReader::LoadStructure()
{
    CQADStructureMap& info = m_store->StructureInfo();
    // Any content counts as loaded, so entries left by a failed ReadStructure have to be cleared
    // before another attempt can read the file.
    if (!info.empty()) {
        return rc::Ok;
    }
    try {
        CQADXmlElement root;
        OrnMemoryStream stream;
        OrnCode result = ReadEntryInto(u"struct.xml", stream);
        if (OrnSucceeded(result)) {
            result = BuildXmlDom(&stream, root);
        }
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            return result;
        }
        // Fills the store's map directly, unlike the other loads, so the caller's lock must cover
        // the whole call.
        result = ReadStructure(root, info);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        }
        return result;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}
