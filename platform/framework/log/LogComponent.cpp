#include "platform/framework/log/LogService.h"
#include "platform/framework/log/OrnLogComponent.h"

#include <new>

namespace {

// The log object is the process-wide service; releasing it leaves the
// service (and the loggers handed out) in place.
void ReleaseLogObject(IOrnLogObject*) {}

class LogComponent final : public FwRefCounted<IOrnLogComponent> {
public:
    FwCode GetLogObject(IOrnLogObject** object, OrnReleaseLogObjectFn* release) override
    {
        if (object == nullptr || release == nullptr) {
            return fwrc::BadArgument;
        }
        *object = &LogService::Instance();
        *release = &ReleaseLogObject;
        return fwrc::Ok;
    }
};

} // namespace

FwCode OrnCreateLogComponent(void** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = static_cast<IOrnLogComponent*>(new (std::nothrow) LogComponent());
    return *out != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
