/*
 * Builds each pair completely in a local before appending it, so a failing getter leaves no
 * half-filled pair in the caller's list.
 */
#include "setup/CQStringPairListSink.h"

#include "base/core/OrnPropagate.h"
#include "base/strings/OrnWideStringOutput.h"

FwCode CQStringPairListSink::Add(IOrnBaseItem* item)
{
    if (item == nullptr) {
        return rc::BadArgument;
    }
    StringPair pair;
    OrnWideStringOutput name(pair.first);
    FwCode code = item->GetName(&name);
    if (OrnFailed(code)) {
        return code;
    }
    OrnWideStringOutput value(pair.second);
    ORN_RETURN_IF_FAILED(item->GetValue(&value));
    return m_pairs->PushBackSwap(pair);
}

FwCode CQStringPairListSink::Reserve(std::uint32_t count)
{
    // The list expects a total, not an increment: with 3 pairs held and 5 announced, 8 are
    // requested.
    return m_pairs->Reserve(m_pairs->Size() + count, true);
}
