/*
 * Obtains the framework base module through the component loader, asks it for the account service,
 * and makes the clock, checking each step for both a failure code and a null object.
 */
#include "cloud/api/CQAccountServiceClientFactory.h"

#include "base/components/CQComponentLoader.h"
#include "base/core/OrnPropagate.h"

#include <new>

OrnCode CQAccountServiceClientFactory::CreateAccountService(CQComponentLoader* loader, IOrnBaseModule** module,
                                                            IOrnBaseAccountService** service)
{
    if (loader == nullptr || module == nullptr || service == nullptr) {
        return rc::BadArgument;
    }
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
    void* object = nullptr;
    ORN_RETURN_IF_FAILED(loader->CreateObject(kBaseModule, &object));
    // Success with a null object is treated as a failure, so callers need not test for it.
    if (object == nullptr) {
        return rc::BadArgument;
    }
    auto* made = static_cast<IOrnBaseModule*>(object);
    void* account = nullptr;
    const OrnCode code = made->QueryService(kOrnBaseServiceAccount, &account);
    if (OrnFailed(code) || account == nullptr) {
        // The outputs are not written yet, so the module's reference must be returned here. The
        // caller gets both objects or neither.
        made->Release();
        return OrnFailed(code) ? code : rc::BadArgument;
    }
    *module = made;
    *service = static_cast<IOrnBaseAccountService*>(account);
    return rc::Ok;
}

OrnCode CQAccountServiceClientFactory::CreateClock(std::unique_ptr<OrnSystemClock>& out)
{
    // The non-throwing new yields null when memory runs out, which becomes a code below.
    out.reset(new (std::nothrow) OrnSystemClock());
    return out ? rc::Ok : rc::OutOfMemory;
}

CQAccountServiceClientFactory& CQAccountServiceClientFactory::Instance()
{
    static CQAccountServiceClientFactory instance;
    return instance;
}
