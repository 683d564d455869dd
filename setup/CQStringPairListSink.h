// Collects the items that the framework's notification service lists into
// (name, value) pairs, appended to a list the caller owns. The service calls
// Reserve, then Add once per item, inside its listing call on the caller's
// thread.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/strings/StringPair.h"
#include "platform/framework/base/IOrnBaseNotificationService.h"

class CQStringPairListSink final : public IOrnBasePairListSink {
public:
    explicit CQStringPairListSink(OrnVector<StringPair>& pairs) : m_pairs(&pairs) {}

    // Reads the item's name, then its value; a failing getter or append is
    // returned and the list keeps its earlier pairs.
    FwCode Add(IOrnBaseItem* item) override;
    // Room for exactly the current count plus count; 0xE0010001 without memory.
    FwCode Reserve(std::uint32_t count) override;

private:
    OrnVector<StringPair>* m_pairs;
};
