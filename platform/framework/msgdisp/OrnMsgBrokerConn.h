// One accepted connection as the broker keeps it, and the frames queued for
// it. Touched only by the broker's loop thread, or under the broker's lock.
#pragma once

#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ornmsg {

struct BrokerChannel;

// A finished frame; one copy is shared by every connection it goes to.
using BrokerFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

inline BrokerFrame MakeBrokerFrame(FrameWriter& w)
{
    return std::make_shared<const std::vector<std::uint8_t>>(w.Finish());
}

// The clock of the broker's time-outs and pauses.
inline std::uint64_t BrokerNowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

struct BrokerConn {
    int fd = -1;
    BrokerChannel* chan = nullptr; // once greeted
    uid_t uid = 0;
    pid_t pid = 0;
    bool own = false; // of the broker's own process: counted per user only
    Guid id{};
    std::uint8_t kind = 0;
    bool greeted = false;
    bool watching = false;
    bool dead = false;
    bool wantWrite = false;
    bool flushQueued = false; // listed to be written at the end of the batch
    // Accepted (the greeting's time-out counts from there), or the frame
    // time-out last restarted.
    std::uint64_t since = 0;
    std::size_t progress = 0; // bytes received since `since`
    std::u16string channel;
    std::set<std::uint32_t> addresses;
    FrameAssembler in;
    std::size_t counted = 0; // of `in`'s bytes, in the broker's total
    std::deque<BrokerFrame> out;
    std::size_t outOffset = 0; // of out.front()
    std::size_t outBytes = 0;
};

} // namespace ornmsg
