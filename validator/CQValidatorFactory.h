// The factory kind that makes the parts of an app-data validator: its
// definitions reader, its definitions store and its logger. Lives in its
// lazy singleton; callable from any thread. Every creator answers
// 0xE0010001 when memory runs out and hands out nothing on failure.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "platform/framework/log/OrnLogger.h"
#include "validator/CQADDefinitionsStore.h"
#include "validator/CQADVXmlReader.h"

class CQValidatorFactory final : public CQComponentFactory {
public:
    // A reader over `store` (not owned) that the caller deletes; 0xE0010002
    // when the store or the archive factory is missing.
    [[nodiscard]] virtual OrnCode CreateReader(CQADVXmlReader** out, CQADDefinitionsStore* store,
                                               OrnLogger* logger);
    // A store the caller deletes; the section's failure when it cannot be
    // initialised.
    [[nodiscard]] virtual OrnCode CreateStore(CQADDefinitionsStore** out);
    // The logger "QEV.VALIDATOR" of "qadvalidatorlog.cfg"; answers 0 and
    // leaves *out null when no logger can be had.
    [[nodiscard]] virtual OrnCode GetLogger(OrnLogger** out);
};

CQ_FACTORY_RAW_GETTER(ValidatorFactory)
