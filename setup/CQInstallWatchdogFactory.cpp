/*
 * Creates a periodic timer and hands it over only once its construction has succeeded.
 */
#include "setup/CQInstallWatchdogFactory.h"

#include <new>

OrnCode CQInstallWatchdogFactory::CreateTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                              std::unique_ptr<OrnPeriodicTimer>& out)
{
    std::unique_ptr<OrnPeriodicTimer> timer(new (std::nothrow) OrnPeriodicTimer(callback, periodMs));
    if (timer == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(timer->ConstructionStatus())) {
        return timer->ConstructionStatus();
    }
    // On the failure paths `out` is untouched, so the watchdog's pointer stays null and its next
    // Touch tries again.
    out = std::move(timer);
    return rc::Ok;
}
