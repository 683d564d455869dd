// What the user-state publisher needs of the cloud core: a refresh of the
// account document, and the registration of the identity listener (which
// the core hands to the session; the session calls the listener at once).
// Any thread; neither is called with the publisher's state lock held.
#pragma once

#include "base/core/ResultCodes.h"
#include "cloud/link/IQCloudLinkParts.h"

class IQUserStateCore {
public:
    [[nodiscard]] virtual OrnCode Refresh() = 0;
    // Null unregisters.
    [[nodiscard]] virtual OrnCode SetIdentityListener(IQUserStatePublisher* listener) = 0;

protected:
    ~IQUserStateCore() = default;
};
