// The message hub as other components see it: names that stand for
// dispatcher connections, and the local subscribers it calls.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "platform/sys/Guid.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnStringRef.h"

class IQMessageHub {
public:
    virtual ~IQMessageHub() = default;
    // A present name has its connection replaced (the triggers are told
    // only about new names).
    [[nodiscard]] virtual OrnCode Register(OrnStringRefBase<char16_t> name, const GUID* connection) = 0;
    // An absent name gives 0x60010092 (success).
    [[nodiscard]] virtual OrnCode Unregister(OrnStringRefBase<char16_t> name) = 0;
    [[nodiscard]] virtual OrnCode NotifyActionHandlers() = 0;
    [[nodiscard]] virtual OrnCode WakeActionHandlers() = 0;
    // To "installer": the local action handlers; otherwise notification 11102.
    [[nodiscard]] virtual OrnCode Post(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) = 0;
    // Request 12101.
    [[nodiscard]] virtual OrnCode Send(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) = 0;
    // Notification 11101 with the stream's bytes.
    [[nodiscard]] virtual OrnCode SendBlob(OrnStringRefBase<char16_t> name, IOrnStream* blob) = 0;
    // Request 12102 with the name and the text; the answer's two texts.
    [[nodiscard]] virtual OrnCode Call(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text,
                                       IOrnString* outFirst, IOrnString* outSecond) = 0;
    // Notification 11103 to peer 200.
    [[nodiscard]] virtual OrnCode NotifyInstaller() = 0;
};

// What the hub's action handlers implement (the setup action handler).
class IQHubActionHandler {
public:
    virtual ~IQHubActionHandler() = default;
    [[nodiscard]] virtual OrnCode OnInstallerMessage(OrnStringRefBase<char16_t> text) = 0;
    [[nodiscard]] virtual OrnCode OnWake() = 0;
    [[nodiscard]] virtual OrnCode OnNotify() = 0;
};

// What the hub's action triggers implement (the cloud link): told when a
// new name is registered.
class IQAppActionsTrigger {
public:
    virtual ~IQAppActionsTrigger() = default;
    [[nodiscard]] virtual OrnCode TriggerAppActions(OrnStringRefBase<char16_t> name) = 0;
};
