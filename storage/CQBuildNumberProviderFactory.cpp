/*
 * Makes the objects the build-number provider works with.
 */
#include "storage/CQBuildNumberProviderFactory.h"

#include "base/machine/OrnRegistryKeyService.h"
#include "platform/machine/OrnBasWinRegistryHandle.h" // the service holds one

#include <new>

OrnCode CQBuildNumberProviderFactory::CreateRegistryKey(std::unique_ptr<IOrnRegistryKey>& out)
{
    out.reset(new (std::nothrow) OrnRegistryKeyService());
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQBuildNumberProviderFactory::CreateComponentLoader(CQComponentLoader** out)
{
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself without end.
    return ::CreateComponentLoader(out);
}
