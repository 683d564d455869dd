// The cloud core as the cloud session sees it: told once the account has
// been dropped, with the session's call lock held. Its result is ignored.
#pragma once

#include "base/core/ResultCodes.h"

class IQAccountDropListener {
public:
    [[nodiscard]] virtual OrnCode OnAccountDropped() = 0;

protected:
    ~IQAccountDropListener() = default;
};
