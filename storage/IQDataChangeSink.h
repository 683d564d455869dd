// Told of every change that the data storage applied to the document, with
// the tree of what actually changed, the name of the change's source (empty
// for the module's own patches) and the source's reply stream (may be null).
// Called synchronously on the thread that applied the change, outside the
// document store's lock. Answers 0, or 0x6001F647 when some party could not
// be served (the change stands).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "document/CQDataNode.h"
#include "platform/sys/OrnStringRef.h"

class IQDataChangeSink {
public:
    virtual ~IQDataChangeSink() = default;
    [[nodiscard]] virtual OrnCode OnChange(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                             IOrnStream* replyStream) = 0;
};

// The change distributor's service interface as the composition root hands
// it to the data storage: its change sink.
class IQDataChangeDistributorService : public IQDataChangeSink {};
