// The data storage's service interface: the one way other components read
// the live document, subscribe to its changes and change it.
//
// Any thread may call. The returned store and notifier are not new
// references: they live as long as the data storage. Readers of the store
// lock its critical section themselves.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/sys/OrnStringRef.h"

class IQDataStorage {
public:
    virtual ~IQDataStorage() = default;
    virtual CQDocStore* GetDocStore() = 0;
    virtual CQChangeNotifier* GetChangeNotifier() = 0;
    // Merges the change set into the live document and hands what changed
    // to the change distributor. sourceName: the application or component
    // that made the change, empty for the module's own patches (a named
    // source may change only its own application of this device); what
    // concerns the source goes into replyStream (may be null) instead of
    // back to it. 0, 0xE001F630 when some application data was refused and
    // left out (treated as applied), 0x6001F647 when the change stands but
    // was not delivered everywhere, or the failure.
    [[nodiscard]] virtual OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                              IOrnStream* replyStream) = 0;
    // Reads one node record from the stream and applies it as ApplyTree.
    [[nodiscard]] virtual OrnCode ApplyStream(IOrnStream* stream, OrnStringRefBase<char16_t> sourceName,
                                IOrnStream* replyStream) = 0;
    // Writes one node record: the application's subtree of this device, or
    // the whole document for an empty name.
    [[nodiscard]] virtual OrnCode ExportAppData(IOrnStream* stream, OrnStringRefBase<char16_t> appName) = 0;
};
