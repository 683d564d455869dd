/*
 * Opens "cfg.zip" with the password from CfgZipEntryPassword and passes ownership of the archive
 * to the caller.
 */
#include "setup/CQUninstallConfigReaderFactory.h"

#include "base/core/OrnPropagate.h"
#include "base/crypto/OrnArchiveSettings.h"

OrnCode CQUninstallConfigReaderFactory::OpenArchive(OrnLogger* logger, std::unique_ptr<IOrnSignedArchive>& out)
{
    std::u16string password;
    try {
        password = CfgZipEntryPassword();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    IOrnSignedArchive* archive = nullptr;
    ORN_RETURN_IF_FAILED(CreateSignedArchive(u"cfg.zip", password.c_str(), logger, &archive));
    // Reached only on success, so a failed open leaves out unchanged.
    out.reset(archive);
    return rc::Ok;
}
