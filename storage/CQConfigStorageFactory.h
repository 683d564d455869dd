// The factory kind of the configuration storage: the registry accessor
// (slot 0) and the log manager of "qconfiglog.cfg" (slot 1), from which the
// storage takes "QEV.CONFIGSTORAGE". A derived factory stands in for it in
// tests. Stateless; any thread. 0xE0010001 when memory runs out; slot 1
// answers null when the manager could not be made.
#pragma once

#include <memory>

#include "base/components/CQComponentFactory.h"
#include "base/log/OrnLogManager.h"
#include "storage/CQRegistryBinaryAccessor.h"

class CQConfigStorageFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateAccessor(std::unique_ptr<CQRegistryBinaryAccessor>& out);
    virtual OrnLogManager* GetLogManager();

    virtual ~CQConfigStorageFactory() = default;
};

CQ_FACTORY_RAW_GETTER(ConfigStorageFactory)
