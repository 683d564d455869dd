// The notification service of the framework base module: the framework's
// named items (for example "qev_setup" while setup waits for a restart),
// the listeners told when they change, and the sinks told when the account
// changes. Counted; callable on any thread. Listeners and sinks are called
// on the module's delivery thread; their owners keep them alive until the
// token of their registration is released (which waits for a call in
// flight, and returns at once from inside one).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/sys/IOrnString.h"

#include <cstdint>

// One named item with its value.
class IOrnBaseItem : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetName(IOrnString* name) = 0;
    [[nodiscard]] virtual FwCode GetValue(IOrnString* value) = 0;
};

// Walks the items of one notification; valid during the call only.
// Current answers 0xE001000E past the last item.
class IOrnBaseItemEnumerator {
public:
    virtual ~IOrnBaseItemEnumerator() = default;
    // *item receives a counted reference.
    [[nodiscard]] virtual FwCode Current(IOrnBaseItem** item) = 0;
    [[nodiscard]] virtual FwCode MoveNext() = 0;
    [[nodiscard]] virtual FwCode Reset() = 0;
};

// Told with every item listed after a change.
class IOrnBaseItemsListener {
public:
    // *word is the listener's answer, which the service does not use.
    [[nodiscard]] virtual FwCode OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items,
                                                         std::uint32_t* word) = 0;

protected:
    ~IOrnBaseItemsListener() = default;
};

// Filled by an item listing: Reserve first, then one Add per item.
class IOrnBasePairListSink {
public:
    [[nodiscard]] virtual FwCode Add(IOrnBaseItem* item) = 0;
    [[nodiscard]] virtual FwCode Reserve(std::uint32_t count) = 0;
    virtual ~IOrnBasePairListSink() = default;
};

// Told after each change of the account service's state. The service
// accepts a sink only when it answers the query for kIdOrnBaseSyncSink
// (version 1) with itself.
class IOrnBaseSyncSink {
public:
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) = 0;
    [[nodiscard]] virtual FwCode RequestSync() = 0;

protected:
    ~IOrnBaseSyncSink() = default;
};

inline constexpr std::uint32_t kIdOrnBaseSyncSink = 0x100004;

class IOrnBaseNotificationService : public IFwRefCounted {
public:
    // With a name: number 1 lists the item with the value (replacing an
    // earlier value), number 0 removes it (0xE001F911 when not listed);
    // listeners are told after a change. Without a name: number 1 with the
    // value 2 behind argument asks for the notifications again (every
    // listener is told once more). Anything else: 0xE0010002.
    [[nodiscard]] virtual FwCode Signal(const char16_t* name, const char16_t* value, std::uint32_t number,
                                        const std::uint32_t* argument) = 0;
    [[nodiscard]] virtual FwCode Subscribe(IOrnBaseItemsListener* listener, IFwRefCounted** token) = 0;
    // *valid is true when the listing is complete.
    [[nodiscard]] virtual FwCode ListItems(bool* valid, IOrnBasePairListSink* sink) = 0;
    // 0xE0010054 for a sink that does not answer its query.
    [[nodiscard]] virtual FwCode RegisterSyncSink(IOrnBaseSyncSink* sink, IFwRefCounted** token) = 0;
};
