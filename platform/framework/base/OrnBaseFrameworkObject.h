// The object behind IOrnBaseFrameworkObject: a display limiter and the
// sinks told after each admitted display. One per module object.
#pragma once

#include "platform/framework/base/IOrnBaseFrameworkObject.h"
#include "platform/framework/base/OrnBaseDisplayLimiter.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <memory>

// Constructor and destructor are private: objects come from Create and end with their last
// reference.
class OrnBaseFrameworkObject final : public FwRefCounted<IOrnBaseFrameworkObject> {
public:
    [[nodiscard]] static FwCode Create(const OrnBaseDisplayLimiter::Policy& policy,
                                       OrnBaseDisplayLimiter::Clock clock, IOrnBaseFrameworkObject** object);

    [[nodiscard]] FwCode QueryDisplayLimit(std::uint32_t* value) override;
    // Tells the sinks only when the display is admitted; a deferred or refused one stays silent.
    [[nodiscard]] FwCode RequestDisplay() override;
    // Answers NotSupported for a sink that does not offer the framework sink interface.
    [[nodiscard]] FwCode RegisterSink(IOrnBaseFrameworkSink* sink, IFwRefCounted** registration) override;

private:
    OrnBaseFrameworkObject(const OrnBaseDisplayLimiter::Policy& policy, OrnBaseDisplayLimiter::Clock clock,
                           std::shared_ptr<OrnBaseSubscriptionList> sinks)
        : m_limiter(policy, std::move(clock)), m_sinks(std::move(sinks))
    {
    }
    ~OrnBaseFrameworkObject() override = default;

    // Has its own lock and holds the display times, so separate objects count separately.
    OrnBaseDisplayLimiter m_limiter;
    // Never null, because Create gives up when the list cannot be made.
    std::shared_ptr<OrnBaseSubscriptionList> m_sinks;
};
