/*
 * Checks that CQStreamDigestFeeder hashes exactly the requested range of a stream in pieces of
 * bounded size, and which code it gives when the range, the stream or the digest fails.
 * ChoppyStream stands between the feeder and a byte pattern in memory: it shortens or fails reads
 * and records their size and number. The expected digest comes from a single OpenSSL call over the
 * same bytes. A stream has to be attached before Feed, and the piece size given with it applies to
 * the calls that follow.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/crypto/CQStreamDigestFeeder.h"
#include "platform/codes/OrnCodeList.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A memory stream that hands out at most `cap` bytes per read (0: all),
// records the largest read asked and can fail reads from an offset on.
class ChoppyStream : public OrnMemoryStream {
public:
    using OrnMemoryStream::OrnMemoryStream;
    OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length, std::uint64_t* read) override
    {
        // Records the length asked for, before cap shortens it, so an oversized request shows even
        // when few bytes are delivered.
        largestAsk = std::max(largestAsk, length);
        ++reads;
        // The end of the requested range counts, not its start: with failFrom at 5000, a read of
        // 4096 bytes at 4096 would end at 8192 and fails, while one at 0 passes. A negative
        // failFrom turns this off.
        if (failFrom >= 0 && position + static_cast<std::int64_t>(length) > failFrom) {
            return rc::IoFailed;
        }
        return OrnMemoryStream::ReadAt(position, buffer, cap != 0 ? std::min(length, cap) : length, read);
    }
    std::uint64_t cap = 0;
    std::uint64_t largestAsk = 0;
    std::uint64_t reads = 0;
    std::int64_t failFrom = -1;
};

std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The i / 251 term keeps the pattern from repeating after 256 bytes, so that a piece read
        // from a wrong offset changes the digest.
        v[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
    }
    return v;
}

std::vector<std::uint8_t> Sha256(const std::uint8_t* p, std::size_t n)
{
    std::vector<std::uint8_t> out(32);
    unsigned length = 32;
    EVP_Digest(p, n, out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    // Can be called once per object, since finalising ends the use of the context until it is
    // initialised again.
    std::vector<std::uint8_t> Final()
    {
        std::vector<std::uint8_t> out(32);
        EVP_DigestFinal_ex(ctx, out.data(), nullptr);
        return out;
    }
};

TEST(CQStreamDigestFeederTest, RangesHashAsTheirBytesWithBoundedReads)
{
    // Three full pieces and a tail of 777 bytes, so the whole stream takes four reads at the
    // default piece size.
    const std::vector<std::uint8_t> bytes = Pattern(3 * CQStreamDigestFeeder::kMaxPiece + 777);
    struct Case {
        std::uint64_t offset, length, piece, cap;
    };
    const std::uint64_t big = CQStreamDigestFeeder::kMaxPiece;
    const Case cases[] = {
        {0, bytes.size(), 0, 0},           // whole stream, default piece
        {5, bytes.size() - 5, 0, 1000},    // the stream gives short reads
        {1, 4096 * 3 + 1, 4096, 0},        // pieces of the caller's size, a tail
        {big - 1, big + 2, 0, 0},          // across piece boundaries
        {bytes.size() - 1, 1, 7, 3},       // the last byte
        {10, 0, 0, 0},                     // nothing
        {0, bytes.size(), 10 * big, 0},    // a piece above the bound is bounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length << " piece " << c.piece
                                        << " cap " << c.cap);
        ChoppyStream stream(bytes.data(), bytes.size());
        stream.cap = c.cap;
        CQStreamDigestFeeder feeder(orncode::SigDigestFailed);
        feeder.Attach(&stream, c.piece);
        Digest d;
        std::uint64_t hashed = 0;
        ASSERT_EQ(feeder.Feed(d.ctx, c.offset, c.length, &hashed), 0);
        EXPECT_EQ(hashed, c.length);
        EXPECT_EQ(d.Final(), Sha256(bytes.data() + c.offset, c.length));
        // The piece size expected to be in force: 0 and values above kMaxPiece both mean
        // kMaxPiece.
        const std::uint64_t piece = c.piece == 0 || c.piece > big ? big : c.piece;
        EXPECT_LE(stream.largestAsk, piece);
        if (c.cap == 0 && c.length != 0) {
            // Rounds up: 12289 bytes in pieces of 4096 take (12289 + 4095) / 4096 = 4 reads, the
            // last for one byte. Short reads need further calls, so rows with a cap are left out.
            EXPECT_EQ(stream.reads, (c.length + piece - 1) / piece) << "one read per piece";
        }
    }
}

TEST(CQStreamDigestFeederTest, RangesPastTheStreamAndReadFailuresAreRefused)
{
    const std::vector<std::uint8_t> bytes = Pattern(10000);
    ChoppyStream stream(bytes.data(), bytes.size());
    CQStreamDigestFeeder feeder(orncode::SigDigestFailed);
    Digest d;
    EXPECT_EQ(feeder.Feed(d.ctx, 0, 10), rc::BadData) << "no stream attached";
    feeder.Attach(&stream, 4096);
    EXPECT_EQ(feeder.Feed(nullptr, 0, 10), rc::BadData);
    std::uint64_t hashed = 0;
    EXPECT_EQ(feeder.Feed(d.ctx, 9000, 1001, &hashed), rc::EndOfData);
    EXPECT_EQ(hashed, 0u) << "a piece that cannot be read whole is not hashed";
    EXPECT_EQ(feeder.Feed(d.ctx, 10001, 1), rc::EndOfData);
    // The sum is 0 in 64 bits, so comparing only the end of the range with the stream size would
    // accept it.
    EXPECT_EQ(feeder.Feed(d.ctx, 1, UINT64_MAX), rc::EndOfData) << "offset + length wraps";
    stream.cap = 100;
    hashed = 0;
    EXPECT_EQ(feeder.Feed(d.ctx, 0, 10001, &hashed), rc::EndOfData);
    // After two pieces of 4096 the third needs 1809 bytes, but 1808 are left. The context has
    // taken in the first 8192 by then, so a digest is of no use after a failed Feed.
    EXPECT_EQ(hashed, 8192u) << "the whole pieces before the end were hashed";
    stream.failFrom = 5000;
    EXPECT_EQ(feeder.Feed(d.ctx, 0, 9000), rc::IoFailed) << "the stream's failure passes through";
}

TEST(CQStreamDigestFeederTest, AFailingDigestGivesTheCallersCode)
{
    const std::vector<std::uint8_t> bytes = Pattern(100);
    OrnMemoryStream stream(bytes.data(), bytes.size());
    // The code given here is returned for digest failures only; the stream's own IoFailed above
    // came through although that feeder was built with another code.
    CQStreamDigestFeeder feeder(rc::BadData);
    feeder.Attach(&stream);
    EVP_MD_CTX* context = EVP_MD_CTX_new(); // never initialised: every update fails
    EXPECT_EQ(feeder.Feed(context, 0, 100), rc::BadData);
    EVP_MD_CTX_free(context);
}

} // namespace
