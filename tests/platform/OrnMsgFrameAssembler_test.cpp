// The frame assembler: the one body cap for every kind of frame, frames cut
// from pieces of any size, and memory given back once frames are taken.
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

// A stream of frames of the given body sizes; each body's bytes tell its
// frame and position apart.
std::vector<std::uint8_t> Stream(const std::vector<std::size_t>& sizes, std::vector<std::vector<std::uint8_t>>& bodies)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto f = Frame(Op::Deliver, sizes[i]);
        for (std::size_t j = 5; j < f.size(); ++j) {
            f[j] = static_cast<std::uint8_t>(i * 31 + j);
        }
        bodies.emplace_back(f.begin() + 4, f.end());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TEST(FrameAssembler, FramesOfAnySizeAreCutFromPiecesOfAnySize)
{
    const std::vector<std::size_t> sizes = {5, 6, 4091, 4092, 70000, 5, 300000, 1u << 20, 9};
    std::vector<std::vector<std::uint8_t>> want;
    const auto stream = Stream(sizes, want);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{65536},
                              std::size_t{65537}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        FrameAssembler in;
        std::vector<std::vector<std::uint8_t>> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(in.Append(stream.data() + at, std::min(piece, stream.size() - at)));
            const std::uint8_t* body = nullptr;
            std::size_t size = 0;
            while (in.Next(body, size)) {
                got.emplace_back(body, body + size);
            }
        }
        EXPECT_TRUE(got == want);
        EXPECT_FALSE(in.Partial());
    }
}

TEST(FrameAssembler, MemoryIsGivenBackOnceFramesAreTaken)
{
    FrameAssembler in;
    std::vector<std::size_t> bodies;
    // A large frame, then the first bytes of a small one.
    auto bytes = Frame(Op::Deliver, 8u << 20);
    const auto next = Frame(Op::Send, 100);
    bytes.insert(bytes.end(), next.begin(), next.begin() + 10);
    ASSERT_TRUE(Feed(in, bytes, 64 * 1024, bodies));
    EXPECT_EQ(bodies, std::vector<std::size_t>{8u << 20});
    EXPECT_GE(in.Held(), std::size_t{8} << 20);
    // The next read moves what follows the large frame into small storage.
    ASSERT_TRUE(Feed(in, std::vector<std::uint8_t>(next.begin() + 10, next.begin() + 20), 64 * 1024, bodies));
    EXPECT_EQ(in.Buffered(), 20u);
    EXPECT_LE(in.Held(), FrameAssembler::kKeptBytes);
    // Taken whole, nothing stays held for an idle connection.
    ASSERT_TRUE(Feed(in, std::vector<std::uint8_t>(next.begin() + 20, next.end()), 64 * 1024, bodies));
    EXPECT_EQ(bodies.back(), 100u);
    ASSERT_TRUE(Feed(in, Frame(Op::Deliver, 1u << 20), 64 * 1024, bodies));
    EXPECT_EQ(bodies.back(), 1u << 20);
    EXPECT_EQ(in.Held(), 0u);
}

} // namespace
