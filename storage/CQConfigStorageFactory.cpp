/*
 * Makes the registry accessor with a non-throwing new, so a failed allocation becomes a code, and
 * passes on the configuration log manager.
 */
#include "storage/CQConfigStorageFactory.h"

#include <new>

OrnCode CQConfigStorageFactory::CreateAccessor(std::unique_ptr<CQRegistryBinaryAccessor>& out)
{
    out.reset(new (std::nothrow) CQRegistryBinaryAccessor());
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnLogManager* CQConfigStorageFactory::GetLogManager()
{
    return GetConfigLogManager();
}
