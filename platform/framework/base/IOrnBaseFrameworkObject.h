// The framework object of the framework base module: it decides whether a
// frequency-limited campaign (toaster, pop-up) may be shown now and tells
// registered sinks when that decision changes. Counted; callable on any
// thread.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstdint>

// What a sink of the framework object offers. The framework accepts a sink
// only when it answers the query for kIdOrnBaseFrameworkSink (version 1)
// with itself. Calls arrive on the module's delivery thread.
class IOrnBaseFrameworkSink {
public:
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) = 0;
    // A display was admitted: the display limit changed.
    [[nodiscard]] virtual FwCode OnDisplayStateChanged() = 0;
    // Kept for the sink's shape; this module raises no framework-wide state
    // notice.
    [[nodiscard]] virtual FwCode OnFrameworkStateChanged() = 0;

protected:
    ~IOrnBaseFrameworkSink() = default;
};

inline constexpr std::uint32_t kIdOrnBaseFrameworkSink = 0x100006;

class IOrnBaseFrameworkObject : public IFwRefCounted {
public:
    // Success with *value 0 when nothing limits a display now, another value
    // while a limit is in force; 0xE001F985 while no display may be shown.
    [[nodiscard]] virtual FwCode QueryDisplayLimit(std::uint32_t* value) = 0;
    // 0 admits (and counts) one display; 0xE001F984 or 0xE001F985 refuse it
    // for now.
    [[nodiscard]] virtual FwCode RequestDisplay() = 0;
    // 0xE0010054 for a sink that does not answer its query; the last release
    // of *registration ends it, waiting for a call in flight.
    [[nodiscard]] virtual FwCode RegisterSink(IOrnBaseFrameworkSink* sink, IFwRefCounted** registration) = 0;
};
