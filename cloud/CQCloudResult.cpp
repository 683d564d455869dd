/*
 * Translates HTTP statuses into the program's result codes and sorts those codes into refusals and
 * failures that may pass, so a caller can map a reply first and then decide whether to send again.
 */
#include "cloud/CQCloudResult.h"

OrnCode CQCloudResultFromStatus(std::uint16_t status)
{
    switch (status) {
    case 200:
        return rc::Ok;
    case 400:
        return cloudrc::BadRequest;
    case 401:
        return cloudrc::Unauthorized;
    case 404:
        return cloudrc::NotFound;
    case 405:
        return cloudrc::MethodNotAllowed;
    case 408:
        return cloudrc::RequestTimeOut;
    case 409:
        return cloudrc::Conflict;
    case 410:
        return cloudrc::Gone;
    case 412:
        return cloudrc::PreconditionFailed;
    case 415:
        return cloudrc::UnsupportedMediaType;
    case 500:
        return cloudrc::ServerError;
    case 501:
        return cloudrc::NotImplemented;
    case 503:
        return cloudrc::Unavailable;
    default:
        // Other success statuses land here too: 204, for example, gives UnexpectedStatus, not Ok.
        return cloudrc::UnexpectedStatus;
    }
}

bool CQCloudRefused(OrnCode code)
{
    // RequestTimeOut, ServerError and Unavailable are left out on purpose of the retry rule: 408
    // or 503 gives false, 409 gives true.
    return code == cloudrc::BadRequest || code == cloudrc::Unauthorized || code == cloudrc::NotFound ||
           code == cloudrc::MethodNotAllowed || code == cloudrc::Conflict || code == cloudrc::Gone ||
           code == cloudrc::PreconditionFailed || code == cloudrc::UnsupportedMediaType;
}
