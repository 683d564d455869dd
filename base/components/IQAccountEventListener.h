// Hears account events that the account service raises (such as
// "entitlement_change"). The campaign engine implements it; the cloud
// component hands it to the account-service client.
#pragma once

#include <cstdint>

class IQAccountEventListener {
public:
    // `name` is UTF-16 text of `length` units, not necessarily terminated.
    virtual void OnAccountEvent(const char16_t* name, std::uint64_t length) = 0;

protected:
    ~IQAccountEventListener() = default;
};
