/*
 * Checks what the configuration storage really puts into the registry, by reading the hive
 * database with the sqlite3 tool, and what it reads back. Strings are XORed with a key and kept
 * under ConfigData, status blobs are compressed with bzip2 and kept under StatusData, and
 * SetMachineWide chooses the hive for the calls after it. Expected bytes come from Python and the
 * bzip2 tool rather than from the class itself, so these tools must be present on the host. The
 * last test swaps the registry accessor through the factory and looks at the calls alone.
 */
#include "storage/CQConfigStorage.h"

#include <gtest/gtest.h>

#include "base/streams/OrnXorStream.h"
#include "base/strings/OrnWideStringOutput.h"
#include "storage/StorageCodes.h"
#include "tests/common/PythonPath.h"
#include "tests/common/ToolRunner.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

// The result points at text's characters, so text must live through the call; a temporary in the
// argument list lives until the full expression ends.
OrnStringRefBase<char16_t> Ref(const std::u16string& text)
{
    return OrnStringRefBase<char16_t>{text.data(), text.size()};
}

class ConfigStorageTest : public ::testing::Test {
protected:
    // value is overwritten even when the call fails, so this helper cannot show whether a failing
    // GetString leaves its output alone.
    OrnCode Get(const std::u16string& name, std::u16string& value)
    {
        OrnWideString text;
        OrnWideStringOutput out(text);
        const OrnCode code = storage.GetString(Ref(name), out);
        value.assign(text.Data(), text.Length());
        return code;
    }

    // The stored value as the sqlite3 tool reads it from the hive file.
    std::string StoredHex(const std::string& hiveFile, const std::string& key, const std::string& name)
    {
        // Gives the value's type number, a colon and its bytes in upper-case hex, such as "3:" for
        // an empty binary value. The key is matched by its last path part, so "ConfigData" is
        // found below any parent; no match gives an empty text.
        const ToolResult result =
            RunTool("sqlite3 '" + machine.Root() + "/registry/" + hiveFile +
                    "' \"select v.type || ':' || hex(v.data) from vals v join keys k on v.key = k.id where k.path "
                    "like '%\\" +
                    key + "' and v.name = '" + name + "'\"");
        EXPECT_EQ(result.exitCode, 0);
        std::string text(result.out.begin(), result.out.end());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    ScratchMachine machine;
    CQConfigStorage storage;
};

// The stored bytes are the UTF-16LE text XORed with the data-file key from
// position 0, as Python computes them from the key alone.
TEST_F(ConfigStorageTest, StringsAreStoredScrambledAndReadBack)
{
    OrnScrambleState state;
    ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
    std::string key;
    for (const std::uint8_t b : state.readKey) {
        key += std::to_string(b) + ",";
    }
    const std::u16string text = u"https://example.test/api/v1?x=\u00e9";
    for (const char16_t* name : {u"CCUrl", u"Other"}) {
        ASSERT_EQ(storage.SetString(Ref(std::u16string(name)), Ref(text)), rc::Ok);
    }
    // The text has 31 characters, 62 bytes in UTF-16LE, so byte i meets key byte i; the 72-byte
    // key would start over only with a longer text.
    const ToolResult expected = RunPython(
        "key = bytes([" + key + "])\n"
        "raw = 'https://example.test/api/v1?x=\\u00e9'.encode('utf-16-le')\n"
        "sys.stdout.write(('3:' + bytes(b ^ key[i % 72] for i, b in enumerate(raw)).hex().upper()).encode())\n");
    ASSERT_EQ(expected.exitCode, 0);
    const std::string want(expected.out.begin(), expected.out.end());
    EXPECT_EQ(StoredHex("machine.db", "ConfigData", "CCUrl"), want);
    // Every value starts at key position 0: same text, same bytes.
    EXPECT_EQ(StoredHex("machine.db", "ConfigData", "Other"), want);

    std::u16string read;
    ASSERT_EQ(Get(u"CCUrl", read), rc::Ok);
    EXPECT_EQ(read, text);

    // The empty text is a value of size 0.
    ASSERT_EQ(storage.SetString(Ref(u"Empty"), Ref(u"")), rc::Ok);
    EXPECT_EQ(StoredHex("machine.db", "ConfigData", "Empty"), "3:");
    ASSERT_EQ(Get(u"Empty", read), rc::Ok);
    EXPECT_EQ(read, u"");

    // The old entry shows that the list is replaced, not added to; the sort below keeps the test
    // independent of the order of enumeration.
    std::vector<std::u16string> names{u"old"};
    ASSERT_EQ(storage.EnumStrings(names), rc::Ok);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"CCUrl", u"Empty", u"Other"}));
}

TEST_F(ConfigStorageTest, OddSizedValueLosesItsLastByte)
{
    OrnScrambleState state;
    ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
    state.keyed = 1;
    const std::uint8_t plain[3] = {'A', 0, 'B'};
    std::vector<std::uint8_t> stored(3);
    XorBuffer(state, 0, stored.data(), plain, 3);
    CQRegistryBinaryAccessor accessor;
    // Written past SetString, whose texts consist of whole 16-bit units. Of the three bytes the
    // first two make 'A'; the third is half a unit and is dropped.
    ASSERT_EQ(accessor.SetBinaryValue(true, u"Software\\Orn\\Qev\\ConfigData", u"odd", stored), rc::Ok);
    std::u16string read;
    ASSERT_EQ(Get(u"odd", read), rc::Ok);
    EXPECT_EQ(read, u"A");
}

TEST_F(ConfigStorageTest, MissingValuesAndKeys)
{
    std::vector<std::u16string> names{u"kept"};
    // Nothing was ever written: the key does not exist.
    EXPECT_TRUE(OrnFailed(storage.EnumStrings(names)));
    EXPECT_EQ(names, std::vector<std::u16string>{u"kept"});
    // This creates the key, so the deletions below fail for the missing value and not for a
    // missing key.
    ASSERT_EQ(storage.SetString(Ref(u"a"), Ref(u"1")), rc::Ok);
    EXPECT_EQ(storage.DeleteString(Ref(u"nothing")), storagerc::ValueNotFound);
    EXPECT_EQ(storage.DeleteString(Ref(u"nothing")), storagerc::ValueNotFound);
    ASSERT_EQ(storage.DeleteString(Ref(u"a")), rc::Ok);
    std::u16string read = u"unchanged";
    EXPECT_TRUE(OrnFailed(Get(u"a", read)));
}

TEST_F(ConfigStorageTest, UserHiveIsSeparateAndNeverHoldsCredentials)
{
    ASSERT_EQ(storage.SetString(Ref(u"QevMainWindowOpen"), Ref(u"machine")), rc::Ok);
    ASSERT_EQ(storage.SetMachineWide(false), rc::Ok);
    std::u16string read;
    // There is no fallback: a value that exists only machine-wide is not found on the user side.
    EXPECT_TRUE(OrnFailed(Get(u"QevMainWindowOpen", read)));
    ASSERT_EQ(storage.SetString(Ref(u"QevMainWindowOpen"), Ref(u"user")), rc::Ok);
    ASSERT_EQ(Get(u"QevMainWindowOpen", read), rc::Ok);
    EXPECT_EQ(read, u"user");
    // These four names are refused while the user side is selected; CCUserToken is accepted at the
    // end, after the switch back.
    for (const char16_t* secret : {u"CCUserToken", u"CCAdminToken", u"CCDeviceId", u"CCQevId"}) {
        EXPECT_EQ(storage.SetString(Ref(secret), Ref(u"secret")), rc::BadArgument) << Narrow(secret);
    }
    ASSERT_EQ(storage.SetMachineWide(true), rc::Ok);
    ASSERT_EQ(Get(u"QevMainWindowOpen", read), rc::Ok);
    EXPECT_EQ(read, u"machine");
    EXPECT_EQ(storage.SetString(Ref(u"CCUserToken"), Ref(u"secret")), rc::Ok);
}

// A status blob is one bzip2 stream that the bzip2 tool reads back.
TEST_F(ConfigStorageTest, StatusBlobsAreBzip2Streams)
{
    std::vector<std::uint8_t> blob(20000);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        // The shift changes the pattern every 128 bytes; i * 31 alone would repeat every 256. Byte
        // 128 is the low byte of 3968 ^ 1, which is 0x81.
        blob[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    }
    ASSERT_EQ(storage.SetStatusBlob(Ref(u"state"), blob), rc::Ok);
    const std::string hex = StoredHex("machine.db", "StatusData", "state");
    ASSERT_EQ(hex.substr(0, 2), "3:");
    // Python turns the hex text back into bytes for bzip2, and the shell reports the exit code of
    // bzip2, the last command of the pipe.
    const ToolResult decoded =
        RunTool("( " + PythonCommand() +
                    " -c \"import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))\""
                    " | bzip2 -dc )",
                Bytes(hex.substr(2)));
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.out, blob);
    // Block size 9: the stream header says so.
    EXPECT_EQ(hex.substr(2, 8), "425A6839");

    std::vector<std::uint8_t> read;
    ASSERT_EQ(storage.GetStatusBlob(Ref(u"state"), read), rc::Ok);
    EXPECT_EQ(read, blob);
    ASSERT_EQ(storage.SetStatusBlob(Ref(u"empty"), {}), rc::Ok);
    // Filled beforehand to show that reading an empty blob clears the output.
    read = {1};
    ASSERT_EQ(storage.GetStatusBlob(Ref(u"empty"), read), rc::Ok);
    EXPECT_TRUE(read.empty());

    std::vector<std::u16string> names;
    ASSERT_EQ(storage.EnumStatusBlobs(names), rc::Ok);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"empty", u"state"}));

    // A value that is not a bzip2 stream fails and leaves the output.
    CQRegistryBinaryAccessor accessor;
    ASSERT_EQ(accessor.SetBinaryValue(true, u"Software\\Orn\\Qev\\StatusData", u"junk", {1, 2, 3, 4}), rc::Ok);
    read = {7};
    EXPECT_TRUE(OrnFailed(storage.GetStatusBlob(Ref(u"junk"), read)));
    EXPECT_EQ(read, std::vector<std::uint8_t>{7});

    ASSERT_EQ(storage.DeleteStatusBlob(Ref(u"state")), rc::Ok);
    EXPECT_EQ(storage.DeleteStatusBlob(Ref(u"state")), storagerc::ValueNotFound);
}


// The accessor comes from the factory: a stand-in accessor sees the key
// paths and the stored bytes.
class RecordingAccessor final : public CQRegistryBinaryAccessor {
public:
    explicit RecordingAccessor(std::vector<std::u16string>* keys) : m_keys(keys) {}
    // The base class is not called, so nothing reaches a registry. A call adds two entries: path,
    // name and side, then one dot per stored byte.
    OrnCode SetBinaryValue(bool machineWide, std::u16string_view keyPath, std::u16string_view name,
                           const std::vector<std::uint8_t>& bytes) override
    {
        m_keys->push_back(std::u16string(keyPath) + u"|" + std::u16string(name) + (machineWide ? u"|m" : u"|u"));
        m_keys->push_back(std::u16string(bytes.size(), u'.'));
        return rc::Ok;
    }

private:
    // Points at the factory's list, so the factory must outlive the accessors it made.
    std::vector<std::u16string>* m_keys;
};

class RecordingFactory final : public CQConfigStorageFactory {
public:
    OrnCode CreateAccessor(std::unique_ptr<CQRegistryBinaryAccessor>& out) override
    {
        out.reset(new RecordingAccessor(&keys));
        return rc::Ok;
    }
    OrnLogManager* GetLogManager() override { return nullptr; }
    std::vector<std::u16string> keys;
};

TEST(CQConfigStorage, AccessorComesFromTheFactory)
{
    RecordingFactory factory;
    CQConfigStorage storage(&factory);
    ASSERT_EQ(storage.ConstructionStatus(), rc::Ok);
    ASSERT_EQ(storage.SetString(Ref(u"n"), Ref(u"abc")), rc::Ok);
    ASSERT_EQ(storage.SetMachineWide(false), rc::Ok);
    ASSERT_EQ(storage.SetStatusBlob(Ref(u"b"), {1, 2}), rc::Ok);
    // Two writes give two entries each. "abc" is stored as 3 * 2 = 6 bytes, and the switch between
    // the writes shows as |u on the second.
    ASSERT_EQ(factory.keys.size(), 4u);
    EXPECT_EQ(factory.keys[0], u"Software\\Orn\\Qev\\ConfigData|n|m");
    EXPECT_EQ(factory.keys[1].size(), 6u);
    EXPECT_EQ(factory.keys[2], u"Software\\Orn\\Qev\\StatusData|b|u");
}
} // namespace
