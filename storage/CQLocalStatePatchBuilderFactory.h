// The factory kind that makes local-state patch builders. It has two
// singletons, one per using component, told apart by their tags.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "storage/CQLocalStatePatchBuilder.h"

class CQLocalStatePatchBuilderFactory final : public CQComponentFactory {
public:
    // A builder the caller owns and deletes; 0xE0010001 when memory runs out.
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(CQLocalStatePatchBuilder** out, OrnLogger* logger);
};

// Tags of the two singletons: the first is given to the setup state
// watcher, the second to the host-service state forwarder.
struct CQPatchBuilderForSetupStateWatcher;
struct CQPatchBuilderForStateForwarder;

template <class Tag>
CQLocalStatePatchBuilderFactory* GetLocalStatePatchBuilderFactory()
{
    return CQFactorySingleton<CQLocalStatePatchBuilderFactory, Tag>::GetRaw();
}
