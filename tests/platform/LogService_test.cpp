/*
 * Checks the path from a configuration text to lines in a log file. The parser is tested alone
 * first, with a good text and a list of bad ones. The service tests then set the two folders, load
 * a configuration from the first and look at the loggers and at the file written in the second.
 * The service is one instance shared by the process, so the fixture resets it around each test.
 */
#include "platform/framework/log/LogService.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Widens byte by byte without decoding UTF-8, so it is right for ASCII text only.
std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

TEST(LogConfigurationTest, ParsesSectionsAndRefusesJunk)
{
    std::vector<LogConfigEntry> entries;
    // The text mixes a comment, blank lines, a CRLF ending and spaces around one equals sign,
    // which the parser must accept.
    ASSERT_EQ(
        ParseLogConfiguration("# comment\n[*]\nthreshold = 300000\n\n[QEV.HTTP]\r\nthreshold=-5\nflags=0x10\n"
                              "file=http.log\n[QEV.OFF]\nthreshold=off\n",
                              &entries),
        fwrc::Ok);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, u"*");
    EXPECT_EQ(entries[0].threshold, 300000);
    EXPECT_EQ(entries[1].name, u"QEV.HTTP");
    EXPECT_EQ(entries[1].threshold, -5);
    EXPECT_EQ(entries[1].flags, 0x10u);
    EXPECT_EQ(entries[1].file, "http.log");
    // The word "off" is stored as the largest signed 32-bit number, the same threshold a logger
    // reports before it is configured.
    EXPECT_EQ(entries[2].threshold, 0x7FFFFFFF);

    // 9999999999 is above 2147483647 and must be refused, not clamped. An empty section name and a
    // missing closing bracket are errors too.
    const char* bad[] = {
        "threshold=1\n",        // outside a section
        "[A]\nlevel=1\n",       // unknown key
        "[A]\nthreshold=abc\n", // not a number
        "[A]\nthreshold=9999999999\n",
        "[A]\nfile=../x.log\n", // files stay in the log folder
        "[A]\nfile=/tmp/x.log\n",
        "[]\n",
        "[A\n",
    };
    for (const char* text : bad) {
        entries.clear();
        EXPECT_EQ(ParseLogConfiguration(text, &entries), fwrc::BadData) << text;
    }
}

class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loggers, folders and configuration would otherwise carry over from an earlier test, and
        // the checks for an unconfigured service would fail.
        LogService::Instance().ResetForTesting();
        std::filesystem::create_directories(Existing());
        std::filesystem::create_directories(Created());
    }
    void TearDown() override { LogService::Instance().ResetForTesting(); }
    std::string Existing() const { return m_dir.Path() + "/cfg"; }
    std::string Created() const { return m_dir.Path() + "/out"; }
    TempDir m_dir;
};

TEST_F(LogServiceTest, LoggersFollowTheConfigurationAndWriteTextLines)
{
    IOrnLogInterface* log = nullptr;
    ASSERT_EQ(LogService::Instance().GetLogInterface(kIidOrnLogInterface3, &log), fwrc::Ok);
    OrnLogger* early = nullptr;
    log->GetLogger(&early, u"QEV.TEST.A");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->Threshold(), 0x7FFFFFFF) << "off until configured";
    EXPECT_FALSE(log->IsConfigured());

    fwtest::WriteFile(Existing() + "/test.cfg",
                      "[*]\nthreshold=400000\n[QEV.TEST.A]\nthreshold=150000\nflags=0x10\nfile=a.log\n");
    EXPECT_EQ(log->LoadConfiguration(u"test.cfg"), fwrc::BadArgument) << "no folders yet";
    // The first folder is where LoadConfiguration looks up the file name, the second is where
    // a.log appears. That is why the load just above, before this call, is refused.
    ASSERT_EQ(log->SetLogFolders(Wide(Existing()).c_str(), Wide(Created()).c_str()), fwrc::Ok);
    ASSERT_EQ(log->LoadConfiguration(u"test.cfg"), fwrc::Ok);
    EXPECT_TRUE(log->IsConfigured());
    EXPECT_FALSE(log->IsSecondaryConfigured());
    EXPECT_EQ(early->Threshold(), 150000) << "loggers handed out earlier follow";
    EXPECT_EQ(early->Flags(), 0x10u);

    OrnLogger* other = nullptr;
    log->GetLogger(&other, u"QEV.TEST.B");
    // No section names QEV.TEST.B, so it takes the threshold of the "*" section.
    EXPECT_EQ(other->Threshold(), 400000);
    OrnLogger* same = nullptr;
    log->GetLogger(&same, u"QEV.TEST.A");
    EXPECT_EQ(same, early);

    // An entry is a type, a value and a count. The count matters for the counted text, where 3 of
    // "abcdef" prints "abc". The array needs its end entry, because LogEx gets no length.
    const OrnLogArg args[] = {
        {kOrnLogArgResult, {.u32 = 0xE0010045u}, 0},
        {kOrnLogArgText16, {.text16 = u"tab\there"}, 0},
        {kOrnLogArgCounted16, {.text16 = u"abcdef"}, 3},
        {kOrnLogArgBool, {.i32 = 1}, 0},
        {kOrnLogArgInt32, {.i32 = -7}, 0},
        {kOrnLogArgEnd, {.i32 = 0}, 0},
        {kOrnLogArgInt32, {.i32 = 99}, 0}, // after the end: not read
    };
    ASSERT_EQ(early->LogEx(200000, 0, u"{FILE-ID}", 42, 7, u"r1234", 3, 1, args), fwrc::Ok);
    // args + 5 points at the end entry, so this line carries no arguments and stops after the
    // number 1234. Both levels, 200000 and 400000, are above the threshold of 150000 and get
    // written.
    ASSERT_EQ(early->Log(400000, 0, u"{FILE-ID}", 43, 7, 1234, 3, 1, args + 5), fwrc::Ok);
    const auto bytes = fwtest::ReadFile(Created() + "/a.log");
    const std::string text(bytes.begin(), bytes.end());
    const auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string first = text.substr(0, nl);
    EXPECT_EQ(first.substr(0, 7), "200000\t");
    // The search starts at a tab, which leaves open what stands between the level and the file id.
    // The tab inside the text argument must come out as a backslash and a t, or it would look like
    // a column break.
    EXPECT_NE(first.find("\t{FILE-ID}\t42\t7\tr1234\t0xE0010045\ttab\\there\tabc\ttrue\t-7"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("99"), std::string::npos);
    EXPECT_NE(text.find("\t{FILE-ID}\t43\t7\t1234\n"), std::string::npos) << text;
}

TEST_F(LogServiceTest, FailedLoadKeepsThePreviousState)
{
    IOrnLogInterface* log = nullptr;
    ASSERT_EQ(LogService::Instance().GetLogInterface(kIidOrnLogInterface1, &log), fwrc::Ok);
    ASSERT_EQ(log->SetLogFolders(Wide(Existing()).c_str(), Wide(Created()).c_str()), fwrc::Ok);
    EXPECT_EQ(log->LoadConfiguration(u"missing.cfg"), fwrc::FileNotFound);
    fwtest::WriteFile(Existing() + "/bad.cfg", "[A]\nbogus=1\n");
    EXPECT_EQ(log->LoadConfiguration(u"bad.cfg"), fwrc::BadData);
    // Neither the missing file nor the bad one may leave the service marked as configured.
    EXPECT_FALSE(log->IsConfigured());
    EXPECT_EQ(log->SetLogFolders(u"relative", Wide(Created()).c_str()), fwrc::BadArgument);
    const OrnGuid unknown = OrnGuidFromText("00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(LogService::Instance().GetLogInterface(unknown, &log), fwrc::NotSupported);
}

} // namespace
