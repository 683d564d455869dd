#include "storage/CQStorageOperationsFactory.h"

#include "platform/machine/OrnEnvironment.h"

#include <new>

namespace {

// Stands in for the application-data validator while none is built in: an
// empty structure turns validation off, so every change is applied whole.
class CQAcceptAllValidator final : public IQEntryValidator {
public:
    const CQEntryStructureMap& GetStructureInfo() override { return m_empty; }
    OrnCode ValidateEntry(CQDocNode**, bool, CQDataNode&) override { return rc::Ok; }

private:
    CQEntryStructureMap m_empty;
};

} // namespace

OrnCode CQStorageOperationsFactory::GetHostName(std::u16string& out)
{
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
    IQEntryValidator* validator = new (std::nothrow) CQAcceptAllValidator();
    if (validator == nullptr) {
        return rc::OutOfMemory;
    }
    *out = validator;
    return rc::Ok;
}
