// The frame assembler: the one body cap for every kind of frame, frames cut
// from pieces of any size.
#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ornmsg;

namespace {

std::vector<std::uint8_t> Frame(Op op, std::size_t bodySize)
{
    std::vector<std::uint8_t> f(4 + bodySize, 0x77);
    for (int i = 0; i < 4; ++i) {
        f[i] = static_cast<std::uint8_t>(bodySize >> (8 * i));
    }
    f[4] = static_cast<std::uint8_t>(op);
    return f;
}

// Appends in steps of `piece` bytes, as a socket reader would; the bodies
// cut out, or false when the assembler failed.
bool Feed(FrameAssembler& in, const std::vector<std::uint8_t>& bytes, std::size_t piece,
          std::vector<std::size_t>& bodies)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (!in.Append(bytes.data() + at, std::min(piece, bytes.size() - at))) {
            return false;
        }
        const std::uint8_t* body = nullptr;
        std::size_t size = 0;
        while (in.Next(body, size)) {
            bodies.push_back(size);
        }
        if (in.Failed()) {
            return false;
        }
    }
    return true;
}

TEST(FrameAssembler, EveryKindOfFrameIsTakenUpToTheCapAndRefusedAbove)
{
    for (Op op : {Op::Send, Op::Reply, Op::Deliver}) {
        for (std::size_t size : {std::size_t{kMaxFrameBody} - 1, std::size_t{kMaxFrameBody},
                                 std::size_t{kMaxFrameBody} + 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " body " + std::to_string(size));
            FrameAssembler in;
            std::vector<std::size_t> bodies;
            const bool ok = Feed(in, Frame(op, size), 64 * 1024, bodies);
            if (size <= kMaxFrameBody) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(bodies, std::vector<std::size_t>{size});
                EXPECT_EQ(in.Buffered(), 0u);
            } else {
                // Refused from its header, before the body is held.
                EXPECT_FALSE(ok);
                EXPECT_TRUE(in.Failed());
                EXPECT_TRUE(bodies.empty());
                EXPECT_LE(in.Buffered(), 64u * 1024u);
            }
        }
    }
}

} // namespace
