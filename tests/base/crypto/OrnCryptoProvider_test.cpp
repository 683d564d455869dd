/*
 * Checks key generation, signing and verifying of streams, the start and stop of the crypto
 * library, and the guard that cleans up crypto objects. Signatures are exchanged with the openssl
 * command line tool in both directions, so a mistake shared by signing and verifying cannot hide.
 * The signing tests each get a fresh RSA key in a temporary directory. The library tests compare
 * start and active counts with values taken beforehand, and reset the process-wide holder first
 * because an earlier scope can leave it in place.
 */
#include "base/crypto/CryptoLibraryScope.h"
#include "base/crypto/OrnCryptoProvider.h"
#include "base/streams/OrnMemoryStream.h"
#include "platform/crypto/OrnLibCrypto.h"
#include "platform/nt/ProcessHeap.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Returns the wait status from pclose, which is 0 when the command exited with 0 but is otherwise
// not the plain exit code. Output is read to its end first, so the tool cannot block on a full
// pipe; standard error is not captured.
int RunTool(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = out;
    }
    return status;
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsPrime(std::uint32_t x)
{
    if (x < 2) {
        return false;
    }
    // The divisor is 64 bits wide because x can be close to 2^32: at d = 65536 the square would
    // wrap to 0 in 32 bits and the loop would run on past the root.
    for (std::uint64_t d = 2; d * d <= x; ++d) {
        if (x % d == 0) {
            return false;
        }
    }
    return true;
}

// A draw is made odd before it is tested: 12 becomes 13 and is taken, 2 becomes 3 and is refused.
// 3, 5 and 7 are refused although they are prime, and 0xFFFFFFFE becomes 0xFFFFFFFF, which is
// divisible by 3.
TEST(RandomPrimeExponentTest, SkipsOneEvenAndSmallMultiples)
{
    // Each sequence yields candidates until one passes.
    struct {
        std::vector<std::uint32_t> draws;
        std::uint32_t expected;
    } cases[] = {
        {{0, 11}, 11},          // 0 becomes 1, which is no exponent
        {{1, 13}, 13},          // 1 itself is refused
        {{2, 12}, 13},          // even numbers move up to the next odd one
        {{3, 5, 7, 9, 11}, 11}, // multiples of 3, 5 and 7
        {{121, 143, 17}, 17},   // 11 * 11 and 11 * 13 have a divisor
        {{65537}, 65537},       {{0xFFFFFFFE, 0xFFFFFFFF, 19}, 19}, // 0xFFFFFFFF = 3 * 5 * 17 * 257 * 65537
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        // at() throws once the draws run out, so refusing the expected value ends the test instead
        // of reading past the list.
        const auto value = RandomPrimeExponent([&] { return c.draws.at(i++); });
        EXPECT_EQ(value, c.expected);
        // Using up the draws shows that the candidates before the last were refused and that none
        // was drawn without need.
        EXPECT_EQ(i, c.draws.size());
    }
}

TEST(RandomPrimeExponentTest, SystemDrawsArePrime)
{
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t e = RandomPrimeExponent();
        EXPECT_TRUE(IsPrime(e)) << e;
        EXPECT_NE(e, 1u);
    }
}

TEST(OrnCryptoProviderTest, GeneratedKeyPairInvertsItself)
{
    OrnCryptoProvider provider;
    std::uint32_t e = 0;
    std::vector<std::uint8_t> d{0xAA, 0xBB}; // old contents are replaced
    std::vector<std::uint8_t> n;
    ASSERT_EQ(provider.GenerateKeyPair(&e, d, n, 1024), rc::Ok);
    EXPECT_TRUE(IsPrime(e));
    // 1024 bits make 128 bytes, and the set top bit in the first of them shows that the modulus
    // has its full length.
    ASSERT_EQ(n.size(), 128u);
    EXPECT_NE(n[0] & 0x80, 0);
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0], 0) << "no leading zero byte";
    // (m^e)^d mod n == m
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* bd = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    BIGNUM* be = BN_new();
    BN_set_word(be, e);
    BIGNUM* m = BN_new();
    // The round trip gives m back only if m is smaller than n, which 0x1234567 is by far for a
    // 1024-bit modulus.
    BN_set_word(m, 0x1234567);
    BIGNUM* c = BN_new();
    BIGNUM* back = BN_new();
    ASSERT_EQ(BN_mod_exp(c, m, be, bn, ctx), 1);
    ASSERT_EQ(BN_mod_exp(back, c, bd, bn, ctx), 1);
    EXPECT_EQ(BN_cmp(back, m), 0);
    for (BIGNUM* b : {bn, bd, be, m, c, back}) {
        BN_free(b);
    }
    BN_CTX_free(ctx);

    // The public exponent needs an inverse modulo a multiple of p - 1, which is even, so no even
    // exponent can work.
    EXPECT_EQ(GenerateRsaKeyPair(d, n, 1024, 4), rc::CryptoFailed) << "an even exponent";
}

// Keeps one key pair in the forms the tests need: PEM for signing with openssl, the public key for
// verifying with it, and DER for the key object given to the provider.
class SigningTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so the tests can rely on m_key being
    // set.
    void SetUp() override
    {
        ASSERT_EQ(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Key() +
                      ".pem 2>/dev/null"),
                  0);
        ASSERT_EQ(RunTool("openssl pkey -in " + Key() + ".pem -outform DER -out " + Key() + ".der"), 0);
        ASSERT_EQ(RunTool("openssl pkey -in " + Key() + ".pem -pubout -out " + Key() + ".pub"), 0);
        const auto der = ReadFile(Key() + ".der");
        ASSERT_EQ(OrnCreateKeyObject(kOrnKeyKindRsaPrivateDer, der.data(), der.size(), &m_key), 0);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then there may be no key to release.
        if (m_key != nullptr) {
            m_key->Release();
        }
    }
    std::string Key() const { return m_dir.Path() + "/key"; }

    TempDir m_dir;
    IOrnKeyObject* m_key = nullptr;
};

TEST_F(SigningTest, SignStreamOutputPassesOpensslVerify)
{
    const std::string content = "skip-me|the signed part of the stream\n";
    // Leaves out the eight bytes of "skip-me|" that the stream is moved past below, so openssl
    // sees only the signed part. The temporary file object closes at the end of the statement,
    // which puts the data on disk before the tool reads it.
    std::ofstream(m_dir.Path() + "/data") << content.substr(8);
    OrnMemoryStream data(content.data(), content.size());
    ASSERT_EQ(data.Seek(8, kOrnSeekBegin), rc::Ok) << "signing starts at the current position";
    OrnMemoryStream signature;
    OrnCryptoProvider provider;
    ASSERT_EQ(provider.SignStream(&data, &signature, &m_key), rc::Ok);
    std::uint64_t size = 0;
    ASSERT_EQ(signature.GetSize(&size), rc::Ok);
    // An RSA signature is as long as the modulus: 1024 / 8 = 128 bytes.
    ASSERT_EQ(size, 128u);
    std::vector<std::uint8_t> bytes(128);
    ASSERT_EQ(signature.ReadAt(0, bytes.data(), 128, nullptr), rc::Ok);
    std::ofstream(m_dir.Path() + "/sig", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), 128);
    std::string out;
    // Passes only if the provider signs a SHA-1 digest with PKCS #1 v1.5 padding, which dgst uses
    // for RSA keys by default.
    EXPECT_EQ(RunTool("openssl dgst -sha1 -verify " + Key() + ".pub -signature " + m_dir.Path() + "/sig " +
                      m_dir.Path() + "/data",
                  &out),
              0);
    EXPECT_NE(out.find("Verified OK"), std::string::npos);
}

TEST_F(SigningTest, VerifyStreamOverEmptyDataAndTamperedInput)
{
    std::ofstream(m_dir.Path() + "/empty").close();
    ASSERT_EQ(RunTool("openssl dgst -sha1 -sign " + Key() + ".pem -out " + m_dir.Path() + "/esig " +
                  m_dir.Path() + "/empty"),
              0);
    const auto sig = ReadFile(m_dir.Path() + "/esig");
    OrnCryptoProvider provider;
    {
        OrnMemoryStream data;
        OrnMemoryStream signature(sig.data(), sig.size());
        // Empty data is valid input: the signature then covers the digest of zero bytes.
        EXPECT_EQ(provider.VerifyStream(&data, &signature, &m_key), rc::Ok);
    }
    {
        const char one = 'x';
        OrnMemoryStream data(&one, 1);
        OrnMemoryStream signature(sig.data(), sig.size());
        EXPECT_EQ(provider.VerifyStream(&data, &signature, &m_key), rc::SignatureInvalid);
    }
    {
        // A signature file far beyond any key size is refused unread.
        std::vector<std::uint8_t> huge(kOrnMaxSignatureSize + 1, 0);
        OrnMemoryStream data;
        OrnMemoryStream signature(huge.data(), huge.size());
        // BadData sets a signature of impossible size apart from one that merely does not match,
        // which gives SignatureInvalid.
        EXPECT_EQ(provider.VerifyStream(&data, &signature, &m_key), rc::BadData);
    }
    // The provider takes the address of the key pointer, so a missing key arrives as a null behind
    // a valid address.
    IOrnKeyObject* none = nullptr;
    OrnMemoryStream data, signature;
    EXPECT_EQ(provider.VerifyStream(&data, &signature, &none), rc::BadArgument);
}

// A data stream that hands out its bytes in short reads (a pipe, a filter
// stream) is still signed and verified over all of them.
TEST_F(SigningTest, ShortReadsAreHashedToTheEnd)
{
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 23);
    }
    std::ofstream(m_dir.Path() + "/data", std::ios::binary) << content;
    OrnCryptoProvider provider;
    // With at most 1000 bytes per read the content takes at least 100 reads, with 16385 at least
    // 7. Taking the first short read for the end would sign only a prefix, and openssl would
    // reject the signature for the whole file.
    for (std::uint64_t chunk : {1000u, 16385u}) {
        SCOPED_TRACE(chunk);
        // Made anew for each round: signing starts at the current position, which the round before
        // has moved to the end.
        OrnMemoryStream memory(content.data(), content.size());
        SequentialWrapper data(memory);
        data.maxChunk = chunk;
        OrnMemoryStream signature;
        ASSERT_EQ(provider.SignStream(&data, &signature, &m_key), rc::Ok);
        std::vector<std::uint8_t> bytes(128);
        ASSERT_EQ(signature.ReadAt(0, bytes.data(), bytes.size(), nullptr), rc::Ok);
        std::ofstream(m_dir.Path() + "/sig", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string out;
        EXPECT_EQ(RunTool("openssl dgst -sha1 -verify " + Key() + ".pub -signature " + m_dir.Path() + "/sig " +
                              m_dir.Path() + "/data",
                          &out),
                  0)
            << out;
    }
    ASSERT_EQ(RunTool("openssl dgst -sha1 -sign " + Key() + ".pem -out " + m_dir.Path() + "/osig " +
                      m_dir.Path() + "/data"),
              0);
    const auto sig = ReadFile(m_dir.Path() + "/osig");
    std::string tampered = content;
    // The content consists of the letters a to w, so this surely changes it. Only the last byte
    // differs, and a verifier that stopped early would accept the changed data.
    tampered.back() = '!';
    const struct {
        const std::string* data;
        OrnCode expected;
    } cases[] = {{&content, rc::Ok}, {&tampered, rc::SignatureInvalid}};
    for (const auto& c : cases) {
        OrnMemoryStream memory(c.data->data(), c.data->size());
        SequentialWrapper data(memory);
        data.maxChunk = 1000;
        OrnMemoryStream signature(sig.data(), sig.size());
        EXPECT_EQ(provider.VerifyStream(&data, &signature, &m_key), c.expected);
    }
}

TEST(CryptoLibraryScopeTest, LibraryStartsOnceAndStopsAfterTheLastHolder)
{
    // A holder left by an earlier test would already have the library started, and the first scope
    // below would then not raise the start count.
    ResetCryptoLibraryHolderForTesting();
    const std::uint32_t activeBefore = OrnLibCryptoActiveCount();
    const std::uint64_t initsBefore = OrnLibCryptoInitCount();
    {
        CryptoLibraryScope first;
        {
            CryptoLibraryScope second;
            EXPECT_EQ(OrnLibCryptoInitCount(), initsBefore + 1) << "two scopes, one start";
        }
        EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore + 1);
    }
    EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore + 1) << "the holder still holds it";
    // Gives up the holder's own reference, the one that kept the library active after both scopes
    // had ended.
    ShutdownCryptoLibraryHolder();
    EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore) << "cleaned up with the last holder";

    // After the holder went, a scope starts the library on its own.
    {
        // The holder is not set up again after its shutdown, so the library stops as soon as this
        // scope ends.
        CryptoLibraryScope late;
        EXPECT_EQ(OrnLibCryptoInitCount(), initsBefore + 2);
        EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore + 1);
    }
    EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore);
    // The clean-up never made OpenSSL unusable.
    std::vector<std::uint8_t> d, n;
    EXPECT_EQ(GenerateRsaKeyPair(d, n, 512, 65537), rc::Ok);
    ResetCryptoLibraryHolderForTesting();
}

// The holder's records come from the process heap. A failed allocation
// leaves the scope with a reference of its own and must block neither a
// later scope nor the unload.
TEST(CryptoLibraryScopeTest, FailedHolderAllocationBlocksNothingLater)
{
    const struct {
        const char* failing;
        std::uint64_t nth;
    } cases[] = {{"the holder", 1}, {"the holder's library reference", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        ResetCryptoLibraryHolderForTesting();
        const std::uint32_t activeBefore = OrnLibCryptoActiveCount();
        {
            ProcessHeapFaults faults;
            faults.FailNthAllocation(c.nth);
            CryptoLibraryScope first;
            // If the allocations changed and the fault never fired, the case would pass without
            // testing anything; this makes that visible.
            EXPECT_TRUE(faults.Fired());
            EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore + 1) << "the scope holds a reference all the same";
        }
        // No holder kept a reference in this case, so the count falls back with the scope and
        // needs no shutdown.
        EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore);
        // A hung scope spins for good and cannot be ended: it runs on a
        // thread of its own, and the test ends the process rather than hang.
        std::promise<std::uint32_t> finished;
        // The future has to be taken before the promise is moved into the thread.
        std::future<std::uint32_t> result = finished.get_future();
        // The detached thread may outlive this loop round, so it owns the promise and refers to no
        // local variable of the test. The lambda is mutable because set_value changes the promise.
        std::thread([finished = std::move(finished)]() mutable {
            std::uint32_t activeInside = 0;
            {
                CryptoLibraryScope later;
                CryptoLibraryScope nested;
                activeInside = OrnLibCryptoActiveCount();
            }
            // Comes before set_value, so the clean-up is finished by the time the result is ready
            // and the active count can be compared.
            ShutdownCryptoLibraryHolder();
            finished.set_value(activeInside);
        }).detach();
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "a scope after the failed allocation hangs";
            // _Exit runs no destructors or exit handlers, which might wait for the hung thread,
            // and it need not flush stdout, so the failure message is written out first.
            std::fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_GT(result.get(), activeBefore) << "the later scopes held the library";
        EXPECT_EQ(OrnLibCryptoActiveCount(), activeBefore) << "everything was cleaned up";
    }
    ResetCryptoLibraryHolderForTesting();
}

TEST(CryptoObjectGuardTest, RunsBothCleanupsInOrder)
{
    static std::string calls;
    // A static keeps its contents when the test is repeated in the same process. It is static so
    // that the clean-up lambdas can reach it without capturing anything.
    calls.clear();
    int object = 0;
    {
        CryptoObjectGuard guard(
            &object, [](void*) { calls += "1"; }, [](void*) { calls += "2"; });
    }
    EXPECT_EQ(calls, "12");
    {
        CryptoObjectGuard guard(nullptr, [](void*) { calls += "x"; });
    }
    EXPECT_EQ(calls, "12") << "an absent object is not cleaned up";
}

} // namespace
