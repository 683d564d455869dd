// The size limit of a block holds for the whole path: what the broker takes
// from a sender always fits what its recipients take. Checked at the
// boundary with raw peers (which can send what no client would) and with the
// library's own client on both ends.
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnMsgBrokerTestPeers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace ornmsg;
using namespace brokertest;

namespace {

constexpr std::uint32_t kAddress = 12426;
constexpr auto kWait = std::chrono::seconds(30);

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    ~Ref()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// A broker, a client channel listening on kAddress (the library's own
// reader, which refuses any frame over the cap by closing the channel) and
// a raw listener on the same address that shows each Deliver as it came.
class BrokerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrnMsgBroker::Options options(dir.Path() + "/s");
        options.log = log.Sink();
        broker = std::make_unique<OrnMsgBroker>(options);
        ASSERT_EQ(broker->Start(), 0);
        ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), dispatcher.put()), 0);
        ASSERT_EQ(dispatcher->OpenChannel(recipient.put(), u"Qev", 3, 300, nullptr, 1), 0);
        ASSERT_EQ(recipient->Listen(kAddress, &echo, listening.put(), 5000, nullptr), 0);
        rawRecipient = RawConnect(broker->SocketPath());
        ASSERT_GE(rawRecipient, 0);
        ASSERT_TRUE(Greet(rawRecipient));
        ASSERT_TRUE(RawListen(rawRecipient, kAddress));
    }
    void TearDown() override
    {
        if (rawRecipient >= 0) {
            ::close(rawRecipient);
        }
    }

    // Both recipients still take a small block.
    void ExpectRecipientsStillServed(std::size_t before)
    {
        Ref<IOrnMsgChannel> ch;
        ASSERT_EQ(dispatcher->OpenChannel(ch.put(), u"Qev", 3, 300, nullptr, 1), 0);
        Ref<IOrnMsgSender> s;
        ASSERT_EQ(ch->CreateSender(s.put(), kAddress), 0);
        ASSERT_EQ(s->SetPayload({"after", 5}), 0);
        std::vector<Guid> delivered;
        ASSERT_EQ(s->Send(nullptr, 5000, &delivered, nullptr, 5000), 0);
        EXPECT_EQ(delivered.size(), 2u);
        ASSERT_TRUE(echo.WaitFor(before + 1)) << "the client recipient lost its channel";
        EXPECT_EQ(echo.Sizes().back(), 5u);
        std::vector<std::uint8_t> body;
        ASSERT_TRUE(ReadFrameWithin(rawRecipient, body, kWait));
        EXPECT_EQ(body.size(), kDeliverOverhead + 5);
    }

    TempDir dir;
    LogCapture log;
    std::unique_ptr<OrnMsgBroker> broker;
    Ref<IOrnMsgDispatcher> dispatcher;
    Ref<IOrnMsgChannel> recipient;
    Ref<IOrnMsgHandle> listening;
    Echo echo;
    int rawRecipient = -1;
};

TEST_F(BrokerLimitsTest, ABlockIsDeliveredUpToTheCapAndRefusedToItsSenderAbove)
{
    static_assert(kMaxPayload + kDeliverOverhead == kMaxFrameBody);
    const int sender = RawConnect(broker->SocketPath());
    ASSERT_GE(sender, 0);
    ASSERT_TRUE(Greet(sender));
    const struct {
        const char* what;
        Op op;
        std::size_t payload;
        std::int32_t result;
    } cases[] = {
        {"Deliver one below the cap", Op::Send, kMaxPayload - 1, code::Ok},
        {"Deliver at the cap", Op::Send, kMaxPayload, code::Ok},
        {"Deliver one over the cap", Op::Send, kMaxPayload + 1, code::BadArgument},
        // The Send itself fits, its Deliver (11 bytes more) would not.
        {"Send one below the cap", Op::Send, kMaxFrameBody - 31, code::BadArgument},
        {"Send at the cap", Op::Send, kMaxFrameBody - 30, code::BadArgument},
        // A Post is not answered when it is delivered, but a refusal is.
        {"Post one over the cap", Op::Post, kMaxPayload + 1, code::BadArgument},
    };
    // Every payload is a prefix of this one.
    const std::vector<std::uint8_t> bytes(std::size_t{kMaxFrameBody}, 0x5A);
    std::uint32_t seq = 10;
    std::size_t deliveredSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++seq;
        const auto head = SendHead(c.op, seq, kAddress, c.payload);
        ASSERT_TRUE(WriteAll(sender, head.data(), head.size()) && WriteAll(sender, bytes.data(), c.payload));
        // The sender's answer: its result and, when delivered, both
        // recipients.
        std::vector<std::uint8_t> reply;
        ASSERT_TRUE(ReadFrameWithin(sender, reply, kWait)) << "the broker hung up on the sender";
        FrameReader r(reply.data(), reply.size());
        std::uint8_t op = 0;
        std::uint32_t answered = 0, count = 0;
        std::int32_t result = 0;
        ASSERT_TRUE(r.U8(op) && r.U32(answered) && r.I32(result));
        EXPECT_EQ(op, static_cast<std::uint8_t>(Op::Reply));
        EXPECT_EQ(answered, seq);
        EXPECT_EQ(result, c.result);
        if (c.result != code::Ok) {
            EXPECT_TRUE(log.Has("refused a block of " + std::to_string(c.payload) + " bytes"));
            continue;
        }
        ASSERT_TRUE(r.U32(count));
        EXPECT_EQ(count, 2u);
        // The Deliver frame is exactly the payload and its fixed fields.
        std::vector<std::uint8_t> body;
        ASSERT_TRUE(ReadFrameWithin(rawRecipient, body, kWait));
        EXPECT_EQ(body.size(), kDeliverOverhead + c.payload);
        EXPECT_EQ(body[0], static_cast<std::uint8_t>(Op::Deliver));
        ASSERT_TRUE(echo.WaitFor(++deliveredSoFar)) << "the client recipient lost its channel";
        EXPECT_EQ(echo.Sizes().back(), c.payload);
    }

    // A frame over the cap is not read at all: the sender is hung up on.
    {
        SCOPED_TRACE("Send one over the cap");
        const auto head = SendHead(Op::Send, ++seq, kAddress, kMaxFrameBody - 29);
        ASSERT_EQ(head.size() + kMaxFrameBody - 29, 4 + std::size_t{kMaxFrameBody} + 1);
        // May fail: it is hung up on midway.
        (void)(WriteAll(sender, head.data(), head.size()) && WriteAll(sender, bytes.data(), kMaxFrameBody - 29));
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReadUntilHangUp(sender, got, kWait));
        EXPECT_TRUE(got.empty());
    }
    ::close(sender);
    ExpectRecipientsStillServed(deliveredSoFar);
}

// The library's sender holds payloads to the same limit (the broker's side
// of a block at the limit is the case above).
TEST_F(BrokerLimitsTest, TheClientTakesPayloadsUpToTheSameCap)
{
    Ref<IOrnMsgSender> s;
    ASSERT_EQ(recipient->CreateSender(s.put(), kAddress), 0);
    const std::vector<std::uint8_t> payload(std::size_t{kMaxPayload} + 1, 0x33);
    EXPECT_EQ(s->SetPayload({payload.data(), payload.size()}), code::BadArgument);
    EXPECT_EQ(s->SetPayload({payload.data(), kMaxPayload}), 0);
}

} // namespace
