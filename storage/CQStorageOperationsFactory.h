// The factory kind of the storage operations: the host name that names the
// device in the default document (slot 0) and the application-data
// validator (slot 1, the validator of "add.zip"). A derived factory stands in for it in tests.
//
// Stateless; any thread. Failures are the query's code, or 0xE0010001.
#pragma once

#include <string>

#include "base/components/CQComponentFactory.h"
#include "storage/IQEntryValidator.h"

class CQStorageOperationsFactory : public CQComponentFactory {
public:
    // slot 0: the host name of the machine.
    [[nodiscard]] virtual OrnCode GetHostName(std::u16string& out);
    // slot 1: a validator the caller owns and deletes.
    [[nodiscard]] virtual OrnCode CreateValidator(IQEntryValidator** out);

    virtual ~CQStorageOperationsFactory() = default;
};

CQ_FACTORY_RAW_GETTER(StorageOperationsFactory)
