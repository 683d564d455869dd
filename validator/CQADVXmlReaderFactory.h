// The factory kind that opens the definitions archive for the reader: the
// signed archive "add.zip" in this module's folder, with its entry password
// from the settings. Lives in its lazy singleton; callable from any thread.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/crypto/OrnSignedArchive.h"

class CQADVXmlReaderFactory final : public CQComponentFactory {
public:
    // A verified archive the caller deletes; the archive's failure (a
    // missing file, a bad signature) is returned and nothing handed out.
    [[nodiscard]] virtual OrnCode OpenArchive(IOrnSignedArchive** out, OrnLogger* logger);
};

CQ_FACTORY_RAW_GETTER(ADVXmlReaderFactory)
