// The factory kind of the build-number provider: slot 0 a registry key
// service, slot 1 a component loader. A derived factory stands in for it
// in tests. Stateless; any thread. 0xE0010001 when memory runs out, or the
// loader's construction failure.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/components/CQComponentLoader.h"
#include "base/machine/IOrnRegistryKey.h"

#include <memory>

class CQBuildNumberProviderFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateRegistryKey(std::unique_ptr<IOrnRegistryKey>& out);
    // *out receives the one reference.
    [[nodiscard]] virtual OrnCode CreateComponentLoader(CQComponentLoader** out);

    virtual ~CQBuildNumberProviderFactory() = default;
};

CQ_FACTORY_RAW_GETTER(BuildNumberProviderFactory)
