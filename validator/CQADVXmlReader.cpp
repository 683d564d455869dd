#include "validator/CQADVXmlReader.h"

#include "base/streams/OrnMemoryStream.h"
#include "validator/CQADVXmlReaderFactory.h"

CQADVXmlReader::CQADVXmlReader(CQADDefinitionsStore* store, OrnLogger* logger)
    : m_archiveFactory(GetADVXmlReaderFactory()), m_logger(logger), m_store(store)
{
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
    delete archive;
    return result;
}

OrnCode CQADVXmlReader::LoadVarTypes(const char16_t*, const char16_t*)
{
    return rc::NotImplemented;
}

OrnCode CQADVXmlReader::LoadAppDataDefinitions(const char16_t*, const char16_t*)
{
    return rc::NotImplemented;
}

OrnCode CQADVXmlReader::LoadStructure()
{
    return rc::NotImplemented;
}
