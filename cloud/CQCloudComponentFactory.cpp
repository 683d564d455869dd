#include "cloud/CQCloudComponentFactory.h"

#include "cloud/CQCloudCore.h"
#include "cloud/CQUploadTrigger.h"

#include <new>

namespace {

template <class T, class... Args>
OrnCode Make(std::unique_ptr<T>& out, Args&&... args)
{
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? rc::Ok : rc::OutOfMemory;
}

template <class T>
OrnCode Checked(std::unique_ptr<T>& out, OrnCode status)
{
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

// The upload trigger behind the component's view; owns it.
class UploadTriggerPart final : public IQUploadTrigger {
public:
    explicit UploadTriggerPart(std::unique_ptr<CQUploadTrigger> part) : m_part(std::move(part)) {}
    OrnCode Start() override { return m_part->Start(); }
    OrnCode Stop() override { return m_part->Stop(); }
    OrnCode Kick() override { return m_part->Kick(); }

private:
    std::unique_ptr<CQUploadTrigger> m_part;
};

} // namespace

OrnCode CQCloudComponentFactory::CreateCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext,
                                            std::unique_ptr<CQCloudCore>& out)
{
    const OrnCode made = Make(out, deps, hostContext, &CQCloudCoreFactory::Instance());
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudComponentFactory::CreateUserStatePublisher(CQCloudCore*, OrnLogger*, CQComponentLoader*,
                                                          std::unique_ptr<IQUserStatePublisher>&)
{
    return rc::NotImplemented; // the user-state publisher is not part of this build
}

OrnCode CQCloudComponentFactory::CreateUploadTrigger(IQUploadTarget* target, OrnLogger* logger,
                                                     std::unique_ptr<IQUploadTrigger>& out)
{
    std::unique_ptr<CQUploadTrigger> made;
    OrnCode code = Make(made, target, logger, &CQUploadTriggerFactory::Instance());
    if (OrnSucceeded(code)) {
        code = Checked(made, made->ConstructionStatus());
    }
    if (OrnFailed(code)) {
        return code;
    }
    out.reset(new (std::nothrow) UploadTriggerPart(std::move(made)));
    return out ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQCloudComponentFactory::CreateStorageOperations(CQDocStore* store, OrnLogger* logger,
                                                         std::unique_ptr<CQStorageOperations>& out)
{
    const OrnCode made = Make(out, store, nullptr, logger);
    return OrnFailed(made) ? made : Checked(out, out->ConstructionStatus());
}

OrnCode CQCloudComponentFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    return Make(out);
}

CQCloudComponentFactory& CQCloudComponentFactory::Instance()
{
    static CQCloudComponentFactory instance;
    return instance;
}
