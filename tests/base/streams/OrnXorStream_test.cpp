/*
 * Checks a stream that XORs data with a repeating key on its way to and from an inner stream. Its
 * state holds the keyed flag, the read and write keys and the running positions; the tests set the
 * flag and load a key before the first transfer, since data passes unchanged without both. Each
 * transfer moves the position on, and that position picks the key byte, so splitting data into
 * different calls must not change the result. The key is either given directly or loaded by
 * SetBuiltInScrambleKey, which prefers a machine setting of the right length.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnXorStream.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class OrnXorStreamTest : public ::testing::Test {
protected:
    // A scratch machine without settings: the built-in key applies.
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }
    // Google Test builds a new fixture for each test, so each has its own directory. TearDown
    // clears the machine root before this member is destroyed, so the root does not outlast the
    // object that owns the path.
    TempDir m_root;
};

// Builds a key whose bytes step by 37 and wrap at 256: Key(1) starts 1, 38, 75. As 37 is odd,
// values repeat only after 256 steps, so all 72 bytes differ and a wrong key position shows up.
// SetScrambleKey gets a bare pointer, so the vector has to have the full key size.
std::vector<std::uint8_t> Key(std::uint8_t seed)
{
    std::vector<std::uint8_t> key(kOrnScrambleKeySize);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i * 37);
    }
    return key;
}

std::string HexOf(const std::vector<std::uint8_t>& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

TEST_F(OrnXorStreamTest, ScrambledBytesEqualPythonXorAcrossChunks)
{
    std::mt19937 rng(42);
    std::vector<std::uint8_t> data(20000);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
    }
    const std::vector<std::uint8_t> key = Key(9);

    OrnMemoryStream inner;
    OrnXorStream xs(&inner);
    xs.State().keyed = 1;
    ASSERT_EQ(SetScrambleKey(xs.State(), key.data()), rc::Ok);
    std::size_t done = 0;
    // Pieces of 1 to 9000 bytes make calls start at changing key positions and sometimes exceed
    // one 4096-byte chunk. Python XORs the data in one run, so a position that restarted between
    // calls would show.
    while (done < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, 1 + rng() % 9000);
        std::uint64_t written = 0;
        ASSERT_EQ(xs.Write(data.data() + done, n, &written), rc::Ok);
        EXPECT_EQ(written, n);
        done += n;
    }
    const ToolResult py =
        RunPython("key = bytes.fromhex('" + HexOf(key) +
                      "')\nsys.stdout.write(bytes(b ^ key[i % 72] for i, b in enumerate(data)))",
                  data);
    ASSERT_EQ(py.exitCode, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(inner.Data(), inner.Data() + inner.Size()), py.out);
}

TEST_F(OrnXorStreamTest, WriteGoesOutInChunksWithRunningKeyPosition)
{
    const std::vector<std::uint8_t> key = Key(1);
    OrnMemoryStream sink;
    SequentialWrapper recorder(sink);
    OrnXorStream xs(&recorder);
    xs.State().keyed = 1;
    ASSERT_EQ(SetScrambleKey(xs.State(), key.data()), rc::Ok);
    // Zero bytes XORed with the key give the key itself, so the sink shows which key byte was
    // used. Byte 4096 must carry key[64], as 4096 is 56 * 72 + 64.
    const std::vector<std::uint8_t> zeros(4097, 0);
    ASSERT_EQ(xs.Write(zeros.data(), zeros.size(), nullptr), rc::Ok);
    EXPECT_EQ(recorder.writeSizes, (std::vector<std::uint64_t>{4096, 1}));
    EXPECT_EQ(sink.Data()[4096], key[4096 % 72]); // the second chunk starts at key position 4096
    EXPECT_EQ(xs.State().position, 4097u);

    // An inner stream that takes part of a chunk: the rest continues at the
    // matching key position.
    OrnMemoryStream partialSink;
    SequentialWrapper partial(partialSink);
    // When the inner stream stops after 1000 bytes, the next piece has to go on with key[1000 %
    // 72], which is key[64], and not with the start of the key. The caller still gets the full
    // count of 2500.
    partial.maxChunk = 1000;
    OrnXorStream split(&partial);
    split.State().keyed = 1;
    ASSERT_EQ(SetScrambleKey(split.State(), key.data()), rc::Ok);
    std::uint64_t written = 0;
    ASSERT_EQ(split.Write(zeros.data(), 2500, &written), rc::Ok);
    EXPECT_EQ(written, 2500u);
    ASSERT_EQ(partialSink.Size(), 2500u);
    for (std::size_t i = 0; i < 2500; ++i) {
        ASSERT_EQ(partialSink.Data()[i], key[i % 72]) << i;
    }
}

TEST_F(OrnXorStreamTest, BuiltInKeyScramblesAndReadsBack)
{
    const std::string text = "data file contents that must not be stored in plain text";
    OrnMemoryStream stored;
    {
        OrnXorStream writer(&stored);
        writer.State().keyed = 1;
        ASSERT_EQ(SetBuiltInScrambleKey(writer.State()), rc::Ok); // sets the write key too
        // The writes split the text after 10 bytes and the reads after 7, so reading back works
        // only if the key follows the byte position and not the calls.
        ASSERT_EQ(writer.Write(text.data(), 10, nullptr), rc::Ok);
        ASSERT_EQ(writer.Write(text.data() + 10, text.size() - 10, nullptr), rc::Ok);
    }
    ASSERT_EQ(stored.Size(), text.size());
    EXPECT_NE(std::string(reinterpret_cast<char*>(stored.Data()), stored.Size()), text);

    // Writing left the stored stream at its end. The new reader starts at key position 0, so the
    // stream has to start at byte 0 to match.
    ASSERT_EQ(stored.Seek(0, 0), rc::Ok);
    OrnXorStream reader(&stored);
    reader.State().keyed = 1;
    ASSERT_EQ(SetBuiltInScrambleKey(reader.State()), rc::Ok);
    std::string back(text.size(), '\0');
    std::uint64_t n = 0;
    ASSERT_EQ(reader.Read(back.data(), 7, &n), rc::Ok);
    ASSERT_EQ(reader.Read(back.data() + 7, 100, &n),
              rc::ShortRead); // the memory stream's short read passes on
    EXPECT_EQ(n, text.size() - 7);
    EXPECT_EQ(back, text);
    EXPECT_EQ(reader.Read(back.data(), 1, &n), rc::EndOfData);
    EXPECT_EQ(reader.State().position, text.size()); // a failed read moves nothing
}

TEST_F(OrnXorStreamTest, BuiltInKeyComesFromTheSettingWhenPresent)
{
    // Without the setting: the built-in key, for reading and writing alike.
    OrnScrambleState builtIn;
    ASSERT_EQ(SetBuiltInScrambleKey(builtIn), rc::Ok);
    ASSERT_EQ(builtIn.readKey.size(), kOrnScrambleKeySize);
    EXPECT_EQ(builtIn.writeKey, builtIn.readKey);

    const std::vector<std::uint8_t> configured = Key(77);
    ASSERT_NE(configured, builtIn.readKey);
    std::vector<std::uint8_t> tooShort = configured;
    tooShort.pop_back();
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* setting;
        const std::vector<std::uint8_t>* expected;
    } cases[] = {
        {"a key of 72 bytes replaces the built-in one", &configured, &configured},
        {"a value of another length cannot be the key", &tooShort, &builtIn.readKey},
    };
    OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
    // The 71-byte value overwrites the valid one from the case before. Getting the built-in key
    // then also shows that the earlier setting is not remembered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(settings.SetBinaryValue(c.setting->data(), c.setting->size(), u"DataFileScrambleKey"), 0);
        OrnScrambleState state;
        // Positions other than 0 make it visible that loading the key resets both.
        state.position = 5;
        state.writePosition = 9;
        ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
        EXPECT_EQ(state.readKey, *c.expected);
        EXPECT_EQ(state.writeKey, *c.expected);
        EXPECT_EQ(state.position, 0u);
        EXPECT_EQ(state.writePosition, 0u);
    }

    // A stream keyed from the setting scrambles with the configured bytes.
    ASSERT_EQ(settings.SetBinaryValue(configured.data(), configured.size(), u"DataFileScrambleKey"), 0);
    const std::string text = "scrambled with the configured key";
    OrnMemoryStream sink;
    OrnXorStream xs(&sink);
    xs.State().keyed = 1;
    ASSERT_EQ(SetBuiltInScrambleKey(xs.State()), rc::Ok);
    ASSERT_EQ(xs.Write(text.data(), text.size(), nullptr), rc::Ok);
    ASSERT_EQ(sink.Size(), text.size());
    // The text is shorter than the 72-byte key, so configured[i] needs no wrap.
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(sink.Data()[i], static_cast<std::uint8_t>(text[i]) ^ configured[i]) << i;
    }
}

TEST_F(OrnXorStreamTest, UnkeyedOrKeylessDataPassesButPositionAdvances)
{
    const std::string text = "plain";
    // Variant 0 has a key but the flag is off; variant 1 has the flag on but no key. Either way
    // the bytes pass unchanged and the position still moves by 5.
    for (int variant = 0; variant < 2; ++variant) {
        OrnMemoryStream sink;
        OrnXorStream xs(&sink);
        xs.State().keyed = variant == 0 ? 0 : 1;
        if (variant == 0) {
            const std::vector<std::uint8_t> key = Key(3);
            ASSERT_EQ(SetScrambleKey(xs.State(), key.data()), rc::Ok);
        }
        ASSERT_EQ(xs.Write(text.data(), text.size(), nullptr), rc::Ok);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sink.Data()), sink.Size()), text);
        EXPECT_EQ(xs.State().position, text.size());
    }
}

TEST_F(OrnXorStreamTest, ZeroLengthFailuresAndStalledInner)
{
    OrnMemoryStream inner;
    SequentialWrapper recorder(inner);
    OrnXorStream xs(&recorder);
    // The 9 is a marker: a zero-length call replaces it with 0 without calling the inner stream,
    // while a failed write leaves it alone.
    std::uint64_t n = 9;
    EXPECT_EQ(xs.Read(nullptr, 0, &n), rc::Ok);
    EXPECT_EQ(n, 0u);
    n = 9;
    EXPECT_EQ(xs.Write(nullptr, 0, &n), rc::Ok);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(recorder.reads + recorder.writes, 0);

    recorder.failWritesAfter = 0;
    n = 9;
    EXPECT_EQ(xs.Write("abc", 3, &n), rc::WrongState);
    EXPECT_EQ(n, 9u); // no count on failure
    EXPECT_EQ(xs.State().position, 0u);

    std::uint8_t fixed[2];
    OrnMemoryStream full;
    full.AttachFixedBuffer(fixed, 2);
    struct ZeroTaker : SequentialWrapper {
        using SequentialWrapper::SequentialWrapper;
        OrnCode Write(const void*, std::uint64_t, std::uint64_t* written) override
        {
            if (written != nullptr) {
                *written = 0;
            }
            return rc::Ok;
        }
    } stalled(full);
    OrnXorStream onStalled(&stalled);
    // An inner write that reports Ok but takes 0 bytes would never finish a loop that waits for
    // the rest, so it has to end as an error.
    EXPECT_EQ(onStalled.Write("abc", 3, &n), rc::CapacityExceeded);
    EXPECT_EQ(onStalled.QueryInterface(kOrnStreamId, 1, nullptr), static_cast<IOrnStream*>(&onStalled));
    // Starting at 7 shows that asking for the state interface sets the value to 0 as well as
    // returning null.
    std::uint32_t known = 7;
    EXPECT_EQ(onStalled.QueryInterface(kOrnStreamStateId, 1, &known), nullptr);
    EXPECT_EQ(known, 0u);
    EXPECT_EQ(onStalled.Seek(0, 0), rc::IncompatibleBuffer);
}

} // namespace
