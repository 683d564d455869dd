#include "setup/CQInstallTaskRecord.h"

#include "setup/SetupText.h"

#include <new>

namespace {

template <class T>
struct Counted {
    T* p = nullptr;
    ~Counted()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

OrnCode ReadItems(IOrnBaseTextItemEnumerator* items, std::vector<std::u16string>& out)
{
    FwCode code = items->Reset();
    if (code < 0) {
        return code;
    }
    for (;;) {
        Counted<IOrnBaseTextItem> item;
        if (items->Current(&item.p) < 0 || item.p == nullptr) {
            return rc::Ok; // no current item: the list ended
        }
        const char16_t* text = item.p->GetText();
        try {
            out.emplace_back(text != nullptr ? text : u"");
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        code = items->MoveNext();
        if (code < 0) {
            return code;
        }
    }
}

} // namespace

OrnCode CQInstallTaskRecord::Fill(IOrnBaseInstallTask* task)
{
    if (task == nullptr) {
        return rc::BadArgument;
    }
    CQU16Output nameOut(name);
    FwCode code = task->GetName(&nameOut);
    if (code < 0) {
        return code;
    }
    if (code = task->GetMode(&mode); code < 0) {
        return code;
    }
    Counted<IOrnBaseTextItemEnumerator> enumerator;
    if (code = task->GetItems(&enumerator.p); code < 0) {
        return code;
    }
    if (enumerator.p != nullptr) {
        if (const OrnCode itemsCode = ReadItems(enumerator.p, items); OrnFailed(itemsCode)) {
            return itemsCode;
        }
    }
    if (code = task->GetPercent(&percent); code < 0) {
        return code;
    }
    if (code = task->GetAuxValue(&auxValue); code < 0) {
        return code;
    }
    if (code = task->GetState(&state); code < 0) {
        return code;
    }
    cancellable = task->IsCancellable();
    return rc::Ok;
}

bool CQInstallTaskRecord::IsActive() const
{
    return !name.empty() && state != 3 && state != 0xFFFFFFFF && mode != 0;
}
