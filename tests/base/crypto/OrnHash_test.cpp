/*
 * Checks the three digest classes through their shared interface, where Initialize starts a
 * message, Update takes its bytes in pieces and GetDigest writes the result into the caller's
 * buffer. Expected values are fixed hex strings or the output of command line tools run on the
 * same bytes, and both sides are compared as lowercase hex. The last test covers HashStream, which
 * feeds a hash from a stream and passes read errors on.
 */
#include "base/crypto/OrnHash.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/crypto/OrnSha256Hash.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

// Writes two lowercase digits per byte, high half first, so 0xBA becomes "ba". The tools print the
// same form, so the strings compare directly.
std::string Hex(const std::uint8_t* bytes, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Begins with Initialize, so one hash object can serve several calls without bytes of an earlier
// message counting. The 32 byte buffer fits the longest of the three digests, and GetDigestSize
// decides how much of it becomes hex.
std::string DigestHex(IOrnHash& hash, const std::string& data)
{
    hash.Initialize();
    hash.Update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::uint8_t out[32];
    EXPECT_EQ(hash.GetDigest(out, sizeof out), rc::Ok);
    return Hex(out, static_cast<std::size_t>(hash.GetDigestSize()));
}

std::string ToolHex(const std::string& tool, const std::vector<std::uint8_t>& data)
{
    const ToolResult r = RunTool(tool, data);
    EXPECT_EQ(r.exitCode, 0);
    // Keeps the 64 hex digits of a 32 byte digest and drops the file name printed after them. A
    // shorter output is kept whole and then fails the comparison.
    return std::string(r.out.begin(), r.out.end()).substr(0, r.out.size() >= 64 ? 64 : r.out.size());
}

TEST(OrnHash, PublishedVectors)
{
    OrnMd5Hash md5;
    OrnSha1Hash sha1;
    OrnSha256Hash sha256;
    // 56 bytes long, so the 0x80 byte and the 8 byte length no longer fit in the first 64 byte
    // block and the padding needs a second one.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(DigestHex(md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestHex(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestHex(sha1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(DigestHex(sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(DigestHex(sha256, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(DigestHex(sha256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DigestHex(sha256, twoBlocks),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(DigestHex(sha256, std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(std::u16string(md5.GetName()), u"MD5");
    EXPECT_EQ(std::u16string(sha1.GetName()), u"SHA1");
    EXPECT_EQ(std::u16string(sha256.GetName()), u"SHA256");
}

TEST(OrnHash, Sha256AtThePaddingBoundariesMatchesSha256sum)
{
    OrnSha256Hash sha256;
    // SHA-256 padding takes at least 9 bytes: 55 + 9 fills one block exactly, while 56 spills into
    // a second. 119 and 120 do the same at the end of the second block.
    for (std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        std::string data(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = static_cast<char>(i * 29 + 3);
        }
        EXPECT_EQ(DigestHex(sha256, data), ToolHex("sha256sum", Bytes(data))) << n;
    }
}

TEST(OrnHash, RandomSizesInRandomChunksMatchTheTools)
{
    // The fixed seed repeats the same sizes, bytes and chunks in each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261217);
    for (int round = 0; round < 6; ++round) {
        const std::size_t size = round == 0 ? (1u << 20) : rng() % (1u << 20);
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        OrnMd5Hash md5;
        OrnSha1Hash sha1;
        OrnSha256Hash sha256;
        IOrnHash* hashes[] = {&md5, &sha1, &sha256};
        for (IOrnHash* h : hashes) {
            h->Initialize();
        }
        std::size_t done = 0;
        while (done < size) {
            // Chunks run from 0 to 4999 bytes, so they can end inside a block, and an Update of
            // length zero must change nothing.
            const std::size_t chunk = std::min<std::size_t>(size - done, rng() % 5000);
            for (IOrnHash* h : hashes) {
                h->Update(data.data() + done, chunk);
            }
            done += chunk;
        }
        const char* tools[] = {"md5sum", "sha1sum", "sha256sum"};
        for (int i = 0; i < 3; ++i) {
            std::uint8_t out[32];
            ASSERT_EQ(hashes[i]->GetDigest(out, sizeof out), rc::Ok);
            const std::size_t n = static_cast<std::size_t>(hashes[i]->GetDigestSize());
            const ToolResult r = RunTool(tools[i], data);
            ASSERT_EQ(r.exitCode, 0);
            EXPECT_EQ(Hex(out, n), std::string(r.out.begin(), r.out.begin() + 2 * n))
                << tools[i] << " " << size;
        }
    }
}

TEST(OrnHash, DigestOutputSizes)
{
    OrnMd5Hash md5;
    OrnSha1Hash sha1;
    OrnSha256Hash sha256;
    IOrnHash* hashes[] = {&md5, &sha1, &sha256};
    for (IOrnHash* h : hashes) {
        const std::size_t n = static_cast<std::size_t>(h->GetDigestSize());
        h->Initialize();
        h->Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
        std::uint8_t out[40];
        std::memset(out, 0xAA, sizeof out);
        // One byte too few must be refused before anything is written, and the hash must still be
        // able to give its digest afterwards.
        EXPECT_EQ(h->GetDigest(out, n - 1), rc::BufferTooSmall);
        EXPECT_EQ(out[0], 0xAA);
        ASSERT_EQ(h->GetDigest(out, sizeof out), rc::Ok);
        EXPECT_EQ(out[n], 0xAA); // only the digest was written
        std::uint8_t again[40];
        ASSERT_EQ(h->GetDigest(again, sizeof again), rc::Ok);
        EXPECT_EQ(std::memcmp(out, again, n), 0); // a second call gives the same digest
    }
}

TEST(OrnHash, HashStreamFromThePositionToTheEnd)
{
    const std::string text = "0123456789abc";
    OrnMemoryStream s(text.data(), text.size());
    OrnSha256Hash sha256;
    std::uint8_t out[32];
    // Leaves just "abc" to read, which is why the expected value is the digest of "abc".
    ASSERT_EQ(s.Seek(10, 0), rc::Ok);
    ASSERT_EQ(HashStream(sha256, &s, out, sizeof out), rc::Ok);
    EXPECT_EQ(Hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No bytes are left, so the digest of empty input proves that HashStream restarts the hash on
    // each call.
    ASSERT_EQ(HashStream(sha256, &s, out, sizeof out), rc::Ok); // at the end now
    EXPECT_EQ(Hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    OrnMd5Hash md5;
    EXPECT_EQ(HashStream(md5, &s, out, 15), rc::BufferTooSmall);

    // A source that keeps answering success without bytes ends the loop.
    EmptySuccessStream empty;
    ASSERT_EQ(HashStream(md5, &empty, out, 16), rc::Ok);
    EXPECT_EQ(Hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty.reads, 1);

    // Other failures come back unchanged.
    struct Failing : EmptySuccessStream {
        OrnCode Read(void*, std::uint64_t, std::uint64_t*) override { return rc::WrongState; }
    } failing;
    EXPECT_EQ(HashStream(md5, &failing, out, 16), rc::WrongState);
}

} // namespace
