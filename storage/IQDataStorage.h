// The data storage's service interface: the one way to change the live
// document. Only the operation that this build's components use is declared.
#pragma once

#include "base/streams/IOrnStream.h"
#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "platform/sys/OrnStringRef.h"

class IQDataStorage {
public:
    virtual ~IQDataStorage() = default;
    // Merges the change set into the live document and tells the change
    // listeners. sourceName: the application or component that made the
    // change, empty for the module's own patches; replyStream may be null.
    virtual OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                              IOrnStream* replyStream) = 0;
};
