// A JSON item that the framework base module holds (the campaigns
// document): its text on request and a notice when it changes. Counted;
// callable on any thread. ReadText answers 0xE001F910 when the module holds
// no such document.
#pragma once

#include "platform/framework/base/IOrnBaseStores.h"
#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/sys/IOrnString.h"

class IOrnBaseJsonItem : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode ReadText(IOrnString* text) = 0;
    // The sink is told on the module's delivery thread after each change;
    // the last release of *registration ends that and waits for a call in
    // flight.
    [[nodiscard]] virtual FwCode Register(IOrnBaseChangeSink* sink, IFwRefCounted** registration) = 0;
};
