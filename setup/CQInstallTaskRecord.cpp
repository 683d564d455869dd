#include "setup/CQInstallTaskRecord.h"

#include "base/strings/OrnWideStringOutput.h"

#include <utility>

OrnCode CQInstallTaskRecord::Fill(IOrnBaseInstallTask* task)
{
    if (task == nullptr) {
        return rc::BadArgument;
    }
    OrnWideStringOutput nameOut(name);
    OrnCode code = task->GetName(&nameOut);
    if (OrnFailed(code)) {
        return code;
    }
    code = task->GetMode(&mode);
    if (OrnFailed(code)) {
        return code;
    }
    IOrnBaseTextItemEnumerator* enumerator = nullptr;
    code = task->GetItems(&enumerator);
    if (OrnFailed(code)) {
        return code;
    }
    if (enumerator != nullptr) {
        code = enumerator->Reset();
        IOrnBaseTextItem* item = nullptr;
        // A failing take of the current item ends the list normally; a
        // failing advance ends the fill.
        while (OrnSucceeded(code) && OrnSucceeded(enumerator->Current(&item)) && item != nullptr) {
            OrnWideString text;
            const char16_t* raw = item->GetText();
            if (raw != nullptr) {
                const char16_t* end = raw;
                while (*end != 0) {
                    ++end;
                }
                code = text.AssignRange(raw, end);
            }
            item->Release();
            item = nullptr;
            if (OrnSucceeded(code)) {
                code = items.PushBackSwap(text);
            }
            if (OrnSucceeded(code)) {
                code = enumerator->MoveNext();
            }
        }
        enumerator->Release();
        if (OrnFailed(code)) {
            return code;
        }
    }
    code = task->GetPercent(&percent);
    if (OrnFailed(code)) {
        return code;
    }
    code = task->GetAuxValue(&auxValue);
    if (OrnFailed(code)) {
        return code;
    }
    code = task->GetState(&state);
    if (OrnFailed(code)) {
        return code;
    }
    cancellable = task->IsCancellable();
    return rc::Ok;
}

bool CQInstallTaskRecord::IsActive() const
{
    return !name.IsEmpty() && state != 3u && state != 0xFFFFFFFFu && mode != 0u;
}

void CQInstallTaskRecord::Swap(CQInstallTaskRecord& a, CQInstallTaskRecord& b) noexcept
{
    OrnElementTraits<OrnWideString>::Swap(a.name, b.name);
    std::swap(a.mode, b.mode);
    a.items.Swap(b.items);
    std::swap(a.percent, b.percent);
    std::swap(a.auxValue, b.auxValue);
    std::swap(a.state, b.state);
    std::swap(a.cancellable, b.cancellable);
}

OrnCode CQInstallTaskRecord::Assign(CQInstallTaskRecord& target, const CQInstallTaskRecord& source) noexcept
{
    if (&target == &source) {
        return rc::Ok;
    }
    OrnCode code = target.name.Assign(source.name);
    if (OrnFailed(code)) {
        return code;
    }
    code = target.items.Assign(source.items);
    if (OrnFailed(code)) {
        return code;
    }
    target.mode = source.mode;
    target.percent = source.percent;
    target.auxValue = source.auxValue;
    target.state = source.state;
    target.cancellable = source.cancellable;
    return rc::Ok;
}
