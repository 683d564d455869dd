/*
 * Creates the environment service without throwing, so a memory shortage comes back as
 * rc::OutOfMemory, and holds the shared factory, built on first use.
 */
#include "cloud/api/CQHttpClientFactory.h"

#include "base/machine/OrnEnvironmentService.h"

#include <new>

OrnCode CQHttpClientFactory::CreateSystemInfo(std::unique_ptr<IOrnSystemInfo>& out)
{
    out.reset(new (std::nothrow) OrnEnvironmentService());
    return out ? rc::Ok : rc::OutOfMemory;
}

CQHttpClientFactory& CQHttpClientFactory::Instance()
{
    static CQHttpClientFactory instance;
    return instance;
}
