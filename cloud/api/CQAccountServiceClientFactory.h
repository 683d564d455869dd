// Makes what the account-service client leans on: the framework base module
// "ravoredurer" with its account service, and a system clock. The
// process-wide instance builds the real ones; tests derive to hand in
// their own. Any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnSystemClock.h"
#include "platform/framework/base/IOrnBaseModule.h"

#include <memory>

class CQComponentLoader;

class CQAccountServiceClientFactory {
public:
    virtual ~CQAccountServiceClientFactory() = default;

    // *module and *service receive one reference each; nothing on failure
    // (0xE0010002 without a loader, else the loader's or the module's code).
    [[nodiscard]] virtual OrnCode CreateAccountService(CQComponentLoader* loader, IOrnBaseModule** module,
                                                       IOrnBaseAccountService** service);
    [[nodiscard]] virtual OrnCode CreateClock(std::unique_ptr<OrnSystemClock>& out);

    static CQAccountServiceClientFactory& Instance();
};
