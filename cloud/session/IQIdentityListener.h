// Hears the device's link state from the cloud session (the user-state
// publisher): whether an admin or a user token is held, and the account and
// device ids ("0" when empty). Called with the session's call lock held.
#pragma once

#include "base/core/ResultCodes.h"

class IQIdentityListener {
public:
    [[nodiscard]] virtual OrnCode SetUserState(bool adminTokenHeld, bool userTokenHeld,
                                               const char16_t* accountId, const char16_t* deviceId) = 0;

protected:
    ~IQIdentityListener() = default;
};
