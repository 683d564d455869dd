// The factory kind of the uninstall reader: opens the signed configuration
// archive "cfg.zip" of the module's folder (its detached signature
// verified) with the archive's entry password.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/crypto/OrnSignedArchive.h"

#include <memory>

class CQUninstallConfigReaderFactory : public CQComponentFactory {
public:
    // The archive's code when it is missing, badly signed or unreadable.
    [[nodiscard]] virtual OrnCode OpenArchive(OrnLogger* logger, std::unique_ptr<IOrnSignedArchive>& out);

    // After the operations, so that they keep their places; a derived
    // factory is destroyed whole.
    virtual ~CQUninstallConfigReaderFactory() = default;
};

CQ_FACTORY_RAW_GETTER(UninstallConfigReaderFactory)
