// The channel service of the framework base module: a product component
// opens a named notification channel (three single-byte characters, for
// example "WQA") for an identity blob, and its listener is told of every
// event that arrives on that channel until the channel is released. Counted;
// any thread. Listeners are called on the thread that delivers the event;
// releasing a channel waits for a call in flight (from inside that call it
// returns at once).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstdint>
#include <string>
#include <vector>

class IOrnBaseChannelListener {
public:
    [[nodiscard]] virtual FwCode OnChannelEvent() = 0;

protected:
    ~IOrnBaseChannelListener() = default;
};

class IOrnBaseChannelService : public IFwRefCounted {
public:
    // 0xE0010002 for a name that is not three characters, a null listener or
    // out pointer, or an identity longer than 1024 bytes.
    [[nodiscard]] virtual FwCode OpenChannel(const char* name, std::uint32_t nameLength,
                                             const std::uint8_t* identity, std::uint32_t identityLength,
                                             IOrnBaseChannelListener* listener, IFwRefCounted** channel) = 0;
};

inline constexpr std::uint32_t kOrnBaseServiceChannels = 6; // IOrnBaseChannelService

namespace ornbase {

struct OpenChannelInfo {
    std::string name;
    std::vector<std::uint8_t> identity;
};

// The channels open in this process, in opening order.
std::vector<OpenChannelInfo> ListOpenChannels();
// Delivers one event to every listener of the channels named `name`, on the
// calling thread; the number of listeners called.
std::size_t DeliverChannelEvent(const std::string& name);

} // namespace ornbase
