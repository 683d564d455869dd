/*
 * Copies an install task into plain values, so that the record can be used after the task is gone.
 * Fill reads field by field and leaves the item list to ReadItems, while Counted releases the
 * interface pointers on every return path. IsActive judges the copied values alone.
 */
#include "setup/CQInstallTaskRecord.h"

#include "setup/SetupText.h"

#include <new>

namespace {

// Owns one reference, received through &p, and releases it at the end of the scope. It must not be
// copied, because both copies would release the same pointer.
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
    if (OrnFailed(code)) {
        return code;
    }
    for (;;) {
        // Declared inside the loop so that each item is released before the next one is fetched.
        Counted<IOrnBaseTextItem> item;
        if (OrnFailed(items->Current(&item.p)) || item.p == nullptr) {
            return rc::Ok; // no current item: the list ended
        }
        const char16_t* text = item.p->GetText();
        try {
            // A null text is stored as an empty string, so the later items keep their positions.
            out.emplace_back(text != nullptr ? text : u"");
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        code = items->MoveNext();
        if (OrnFailed(code)) {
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
    if (OrnFailed(code)) {
        return code;
    }
    if (code = task->GetMode(&mode); OrnFailed(code)) {
        return code;
    }
    Counted<IOrnBaseTextItemEnumerator> enumerator;
    if (code = task->GetItems(&enumerator.p); OrnFailed(code)) {
        return code;
    }
    // A null enumerator after a successful call means no items and is not an error.
    if (enumerator.p != nullptr) {
        if (const OrnCode itemsCode = ReadItems(enumerator.p, items); OrnFailed(itemsCode)) {
            return itemsCode;
        }
    }
    if (code = task->GetPercent(&percent); OrnFailed(code)) {
        return code;
    }
    if (code = task->GetAuxValue(&auxValue); OrnFailed(code)) {
        return code;
    }
    if (code = task->GetState(&state); OrnFailed(code)) {
        return code;
    }
    cancellable = task->IsCancellable();
    return rc::Ok;
}

bool CQInstallTaskRecord::IsActive() const
{
    // All conditions must hold: a named task with mode 1 and state 2 is active whatever its
    // percentage, while a default record is not.
    return !name.empty() && state != 3 && state != 0xFFFFFFFF && mode != 0;
}
