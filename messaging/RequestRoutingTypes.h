// Types shared by the request-routing client, its calls and handler lists:
// the handler interface, collected answers, time budgets and call ids.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/containers/OrnVectors.h"
#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "platform/sys/Guid.h"

#include <cstdint>
#include <cstring>

// The client id this module listens on; client ids lie below 10000, message
// ids above.
constexpr std::uint32_t kPluginClientId = 8888;
constexpr std::uint32_t kFirstMessageAddress = 10000;
// Budget and send time-out of replies and acknowledgments.
constexpr std::uint32_t kReplySendBudgetMs = 5000;
// How long an answering thread waits for the requester's acknowledgment.
constexpr std::uint32_t kPeerAckWaitMs = 2000;
constexpr std::uint32_t kNoBudgetLimit = 0xFFFFFFFFu;

using MsgAbort = ornmsg::IOrnMsgAbort;

// Answers one request for the address it was registered on. The result
// starts at 0 and the reply empty; the return value is not used.
class IQRequestHandler {
public:
    virtual void Handle(std::uint32_t address, const GUID* sender, const ornmsg::ConstBytes* payload,
                        std::uint32_t* result, ByteVector* reply) = 0;

protected:
    ~IQRequestHandler() = default;
};

// One answer as the caller of a request receives it.
struct QueuedMessage {
    std::uint32_t result = 0;
    ByteVector bytes;
    GUID connection{};

    static void Swap(QueuedMessage& a, QueuedMessage& b) noexcept
    {
        std::swap(a.result, b.result);
        a.bytes.Swap(b.bytes);
        std::swap(a.connection, b.connection);
    }
    [[nodiscard]] static OrnCode Assign(QueuedMessage& target, const QueuedMessage& source) noexcept
    {
        const OrnCode code = target.bytes.Assign(source.bytes);
        if (OrnSucceeded(code)) {
            target.result = source.result;
            target.connection = source.connection;
        }
        return code;
    }
};
using QueuedMessageVector = OrnVector<QueuedMessage>;

struct GuidByteLess {
    bool operator()(const GUID& a, const GUID& b) const noexcept { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// A 32-bit millisecond tick; tests may replace its source.
std::uint32_t MsgGetTimestamp();
using MsgTimestampSource = std::uint32_t (*)();
void SetMsgTimestampSourceForTesting(MsgTimestampSource source);

// What is left of a budget that started at t0: budget - (now - t0) with
// 32-bit wrap-around while the elapsed time (as signed numbers) is below the
// budget, else 0; an unlimited budget stays unlimited.
std::uint32_t MsgRemainingBudget(std::uint32_t budget, std::uint32_t t0, std::uint32_t now);

// A fresh call id (OrnGuidUtils::CreateLuid): unique in the process, with
// eight fresh random bytes, so that no other connection can guess one and
// answer in its place.
[[nodiscard]] OrnCode MsgCreateCallId(GUID& out);
