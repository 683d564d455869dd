/*
 * Supplies the storage operations with the machine's host name and with an application-data
 * validator, and reports running out of memory as a result code. The validator comes wrapped in an
 * adapter that owns it and forwards to it, so its user needs the interface alone.
 */
#include "storage/CQStorageOperationsFactory.h"

#include "base/core/OrnPropagate.h"
#include "platform/machine/OrnEnvironment.h"

#include "validator/CQBaseADValidator.h"

#include <memory>
#include <new>

namespace {

// The application-data validator behind the storage operations' interface.
class CQAppDataValidator final : public IQEntryValidator {
public:
    explicit CQAppDataValidator(std::unique_ptr<CQBaseADValidator> validator) : m_validator(std::move(validator)) {}
    const CQEntryStructureMap& GetStructureInfo() override { return m_validator->GetStructureInfo(); }
    OrnCode ValidateEntry(CQDocNode** appNode, bool local, CQDataNode& appChange) override
    {
        return m_validator->ValidateEntry(appNode, local, appChange);
    }
    OrnCode BeginChange() override { return m_validator->BeginChange(); }
    OrnCode ChangeStatus() override { return m_validator->ChangeStatus(); }

private:
    std::unique_ptr<CQBaseADValidator> m_validator;
};

} // namespace

OrnCode CQStorageOperationsFactory::GetHostName(std::u16string& out)
{
    // Writing the name into the string can allocate; only that exception is turned into a code
    // here, any other passes through.
    try {
        return OrnEnvironment::GetHostName(out);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQStorageOperationsFactory::CreateValidator(IQEntryValidator** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    std::unique_ptr<CQBaseADValidator> validator(new (std::nothrow) CQBaseADValidator());
    if (validator == nullptr) {
        return rc::OutOfMemory;
    }
    // A validator that was allocated may still have failed to set itself up; leaving here deletes
    // it, with *out untouched.
    ORN_RETURN_IF_FAILED(validator->ConstructionStatus());
    // The adapter takes over the validator; if this allocation fails, the validator is still freed
    // by its unique_ptr.
    IQEntryValidator* adapter = new (std::nothrow) CQAppDataValidator(std::move(validator));
    if (adapter == nullptr) {
        return rc::OutOfMemory;
    }
    *out = adapter;
    return rc::Ok;
}
