/*
 * Makes the host's id source with a non-throwing new, so exhaustion becomes a code.
 */
#include "storage/CQMachineIdProviderFactory.h"

#include "storage/CQHostMachineIdSource.h"

#include <new>

OrnCode CQMachineIdProviderFactory::CreateMachineIdSource(OrnLogger*, std::unique_ptr<IQMachineIdSource>& out)
{
    out.reset(new (std::nothrow) CQHostMachineIdSource());
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}
