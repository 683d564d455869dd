#include "setup/CQUninstallConfigReader.h"

#include "tests/setup/CfgArchiveFixture.h"
#include "tests/setup/SetupHandlerFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace setuptest;
using Lines = std::vector<std::u16string>;

class CQUninstallConfigReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateUninstallConfigReader(&factory, nullptr, &reader), rc::Ok); }
    void TearDown() override { reader->Release(); }

    CfgArchiveMachine machine;
    CQUninstallConfigReaderFactory factory;
    CQUninstallConfigReader* reader = nullptr;
};

TEST_F(CQUninstallConfigReaderTest, LinesAreReadAsUtf8WithoutTrimming)
{
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"ids in order, repeats kept", "appA\r\nappB\r\nappA\r\n", {u"appA", u"appB", u"appA"}},
        {"no final line end", "appA\r\nappB", {u"appA", u"appB"}},
        // A final CR LF ends the last line; it adds no empty line.
        {"final line end adds nothing", "appA\r\n", {u"appA"}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "appA\r\n", {u"appA"}},
        // A lone LF ends a line as well, and so does a lone CR.
        {"lone LF ends a line", "appA\nappB\r\n", {u"appA", u"appB"}},
        {"lone CR ends a line", "appA\rappB", {u"appA", u"appB"}},
        {"empty entry", "", {}},
        {"empty lines kept", "\r\n\r\n", {u"", u""}},
        {"blanks kept", " appA \r\n", {u" appA "}},
        {"non-ASCII", "\xC3\x84pp\xE2\x82\xAC\r\n", {u"\u00C4pp\u20AC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.Build(c.bytes);
        Lines lines{u"kept"};
        ASSERT_EQ(reader->ReadLines(lines), rc::Ok);
        Lines expected{u"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(CQUninstallConfigReaderTest, TheEntryIsWhatUnzipLists)
{
    machine.Build("appA\r\n");
    const std::string listing = Shell("unzip -l " + machine.Zip());
    EXPECT_NE(listing.find("uninstall.cfg"), std::string::npos) << listing;
    const std::string bytes =
        Shell("unzip -p -P " + NarrowAscii(CfgZipEntryPassword()) + " " + machine.Zip() + " uninstall.cfg");
    EXPECT_EQ(bytes, "appA\r\n");
    Lines lines;
    ASSERT_EQ(reader->ReadLines(lines), rc::Ok);
    EXPECT_EQ(lines, Lines{u"appA"});
}

TEST_F(CQUninstallConfigReaderTest, UntrustedOrIncompleteArchivesGiveNothing)
{
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"byte flipped", [&] { machine.Tamper(); }},
        {"no signature", [&] { machine.RemoveSignature(); }},
        {"no archive", [&] { std::filesystem::remove(machine.Zip()); }},
        {"no entry", [&] { machine.Build("", false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.Build("appA\r\nappB\r\n");
        c.damage();
        Lines lines{u"kept"};
        EXPECT_TRUE(OrnFailed(reader->ReadLines(lines)));
        EXPECT_EQ(lines, Lines{u"kept"});
    }
}

// A module outside the machine's drives (qevhost loads it from the build
// folder) has a host path for its folder: the archive beside it is read all
// the same, and without one the answer is the missing file's code.
TEST_F(CQUninstallConfigReaderTest, ArchiveBesideAModuleOutsideTheMachine)
{
    const std::string folder = machine.ModuleFolder();
    SetOwnModuleFolderForTesting(std::u16string(folder.begin(), folder.end()));
    machine.Build("appA\r\n");
    Lines lines;
    ASSERT_EQ(reader->ReadLines(lines), rc::Ok);
    EXPECT_EQ(lines, Lines{u"appA"});
    std::filesystem::remove(machine.Zip());
    lines.clear();
    EXPECT_EQ(static_cast<std::uint32_t>(reader->ReadLines(lines)), 0xE0070002u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(CQUninstallConfigReaderTest, BrokenUtf8BecomesReplacementCharacters)
{
    // The codec's policy: a broken sequence reads as U+FFFD, which matches
    // no application key.
    machine.Build("appA\r\napp\xE2\x82");
    Lines lines;
    ASSERT_EQ(reader->ReadLines(lines), rc::Ok);
    EXPECT_EQ(lines, (Lines{u"appA", u"app\uFFFD"}));
}

TEST(CQUninstallConfigReaderCreationTest, NeedsItsFactory)
{
    CQUninstallConfigReader* reader = nullptr;
    EXPECT_EQ(CreateUninstallConfigReader(nullptr, nullptr, &reader), rc::BadArgument);
    EXPECT_EQ(reader, nullptr);
}

} // namespace

namespace {

class HandlerUninstallListTest : public setuptest::SetupHandlerTest {
protected:
    void SetUp() override
    {
        SetupHandlerTest::SetUp();
        MakeHandler();
    }
    setuptest::CfgArchiveMachine machine; // after the scratch root: this root wins
};

TEST_F(HandlerUninstallListTest, NamesOfKnownApplicationsInListOrder)
{
    machine.Build("appA\r\nappB\r\nappA\r\nappa\r\nappB \r\nnoName\r\nghost\r\n");
    Apply({"qev/devices/local/apps/appA/local_data/local_data/appName/Alpha",
           "qev/devices/local/apps/appB/local_data/local_data/appName/Beta",
           "qev/devices/local/apps/noName/local_data/local_data/version/1"});
    std::vector<std::u16string> names{u"kept"};
    ASSERT_EQ(handler->GetUninstallList(names), rc::Ok);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"Alpha", u"Beta", u"Alpha"}));

    // An entry of empty lines only: nothing, and success.
    machine.Build("\r\n\r\n");
    names.clear();
    ASSERT_EQ(handler->GetUninstallList(names), rc::Ok);
    EXPECT_TRUE(names.empty());

    // A damaged archive: its failure, nothing listed.
    machine.Build("appA\r\n");
    machine.Tamper();
    EXPECT_TRUE(OrnFailed(handler->GetUninstallList(names)));
    EXPECT_TRUE(names.empty());
}

} // namespace
