// The framework base module's channel service (IOrnBaseChannels.h) over a
// process-wide table of open channels.
#pragma once

#include "platform/framework/base/IOrnBaseChannels.h"

class OrnBaseChannelService final : public FwRefCounted<IOrnBaseChannelService> {
public:
    [[nodiscard]] FwCode OpenChannel(const char* name, std::uint32_t nameLength, const std::uint8_t* identity,
                                     std::uint32_t identityLength, IOrnBaseChannelListener* listener,
                                     IFwRefCounted** channel) override;
};
