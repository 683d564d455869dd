#include "setup/CQUninstallConfigReaderFactory.h"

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
    const OrnCode code = CreateSignedArchive(u"cfg.zip", password.c_str(), logger, &archive);
    if (OrnFailed(code)) {
        return code;
    }
    out.reset(archive);
    return rc::Ok;
}
