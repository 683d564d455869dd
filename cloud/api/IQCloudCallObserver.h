// What the REST API client tells its owner (the cloud session) about every
// exchange. Called on the calling thread, inside the session's call lock.
#pragma once

#include "base/core/ResultCodes.h"

class IQCloudCallObserver {
public:
    // The HTTP client's own result (not the status); returns the code the
    // route goes on with.
    [[nodiscard]] virtual OrnCode OnCallResult(OrnCode result) = 0;
    // The code mapped from the HTTP status of a route that asks for status
    // handling; returns the route's result. deviceLevel: the route acts on
    // or as this device; otherTarget: it names another device, an
    // invitation or an application.
    [[nodiscard]] virtual OrnCode OnStatusResult(OrnCode code, bool deviceLevel, bool otherTarget) = 0;

protected:
    ~IQCloudCallObserver() = default;
};
