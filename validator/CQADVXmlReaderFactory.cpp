/*
 * Rejects a null output pointer, then has CreateSignedArchive open "add.zip" with the password
 * from the settings and returns its result unchanged.
 */
#include "validator/CQADVXmlReaderFactory.h"

#include "base/crypto/OrnArchiveSettings.h"

#include <string>

OrnCode CQADVXmlReaderFactory::OpenArchive(IOrnSignedArchive** out, OrnLogger* logger)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    const std::u16string password = AddZipEntryPassword();
    return CreateSignedArchive(u"add.zip", password.c_str(), logger, out);
}
