/*
 * Checks how a runner script, a text with one event per line, becomes a list of install steps.
 * Parse gets strings and must either give the full list or refuse the text and leave the list
 * empty. Read adds the file side: it looks for the script under a machine root, checks its kind
 * and size, and answers with the same steps and codes. The Read test builds its own temporary
 * root.
 */
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseInstallScriptFile.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Kind = OrnBaseInstallStep::Kind;

TEST(OrnBaseInstallScriptFile, ParsesEveryRunnerEvent)
{
    std::vector<OrnBaseInstallStep> steps;
    // The text mixes what the parser has to accept: a comment, CRLF and LF ends, an empty line,
    // leading blanks, a tab between words, a UTF-8 name and a last line without a newline.
    ASSERT_EQ(OrnBaseInstallScriptFile::Parse("# a comment\r\n"
                                              "started app run\n"
                                              "\n"
                                              "  progress\tapp run 50 -1\r\n"
                                              "status app run 0xE0010045\n"
                                              "heartbeat \xC3\xA9 run\n"
                                              "phase app run 2\n"
                                              "step app run 3\n"
                                              "completed app run -5",
                                              steps),
              fwrc::Ok);
    // 0xE0010045 is 3758161989 unsigned; as a signed 32-bit code it is that minus 4294967296, so
    // -536805307.
    struct Want {
        Kind kind;
        std::u16string app;
        std::int64_t a, b;
    } const want[] = {
        {Kind::Started, u"app", 0, 0},   {Kind::Progress, u"app", 50, -1},    {Kind::Status, u"app", -536805307, 0},
        {Kind::Heartbeat, u"\u00e9", 0, 0}, {Kind::Phase, u"app", 2, 0}, {Kind::Step, u"app", 3, 0},
        {Kind::Completed, u"app", -5, 0},
    };
    ASSERT_EQ(steps.size(), std::size(want));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].kind == want[i].kind) << i;
        EXPECT_EQ(steps[i].appId, want[i].app) << i;
        EXPECT_EQ(steps[i].id, u"run") << i;
        EXPECT_EQ(steps[i].a, want[i].a) << i;
        EXPECT_EQ(steps[i].b, want[i].b) << i;
    }
}

TEST(OrnBaseInstallScriptFile, RefusesAnyFaultWhole)
{
    const std::string longName(OrnBaseInstallScriptFile::kMaxNameBytes + 1, 'a');
    // Each text has one fault: a word missing or left over, a number that is malformed or too big
    // (0x1FFFFFFFF needs 33 bits), an unknown or capitalised event, a control byte, or a UTF-8
    // lead byte with nothing valid after it.
    const char* const bad[] = {
        "started app",            "started app run extra", "progress app run 1",  "status app run x",
        "status app run 0x1FFFFFFFF", "status app run 1234567890123456789", "unknown app run",
        "started app run\x01",    "started \xC3 run",      "Started app run",     "status app run -",
        "status app run 0xZZ",
    };
    for (const char* text : bad) {
        // The list starts with one step and the text with a good line, so an empty list afterwards
        // shows that old and new steps were both dropped.
        std::vector<OrnBaseInstallStep> steps{OrnBaseInstallStep{}};
        EXPECT_EQ(OrnBaseInstallScriptFile::Parse(std::string("started ok run\n") + text, steps), fwrc::BadData)
            << text;
        EXPECT_TRUE(steps.empty()) << text;
    }
    std::vector<OrnBaseInstallStep> steps;
    EXPECT_EQ(OrnBaseInstallScriptFile::Parse("started " + longName + " run", steps), fwrc::BadData);
    std::string many;
    // The <= makes kMaxSteps + 1 lines, one more than allowed.
    for (std::size_t i = 0; i <= OrnBaseInstallScriptFile::kMaxSteps; ++i) {
        many += "heartbeat a b\n";
    }
    EXPECT_EQ(OrnBaseInstallScriptFile::Parse(many, steps), fwrc::BadData);
    // A text of '#' alone would be one valid comment, so the size is what gets refused here, with
    // a code of its own.
    EXPECT_EQ(OrnBaseInstallScriptFile::Parse(std::string(OrnBaseInstallScriptFile::kMaxBytes + 1, '#'), steps),
              fwrc::LimitExceeded);
}

// A decimal number outside 32 bits would be cut to another value when the
// runner passes it on (-2147483649 to 2147483647: a failure read as success).
TEST(OrnBaseInstallScriptFile, DecimalNumbersMustFit32Bits)
{
    const struct {
        const char* text;
        FwCode code;
        std::int64_t a;
    } cases[] = {
        {"-2147483648", fwrc::Ok, INT32_MIN},      {"4294967295", fwrc::Ok, UINT32_MAX},
        {"2147483647", fwrc::Ok, INT32_MAX},       {"-2147483649", fwrc::BadData, 0},
        {"4294967296", fwrc::BadData, 0},          {"-9223372036854775", fwrc::BadData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::string& line : {"completed app run " + std::string(c.text),
                                         "progress app run 1 " + std::string(c.text)}) {
            std::vector<OrnBaseInstallStep> steps;
            ASSERT_EQ(OrnBaseInstallScriptFile::Parse(line, steps), c.code) << line;
            if (c.code == fwrc::Ok) {
                ASSERT_EQ(steps.size(), 1u);
                // completed carries its number in a, progress its second one in b; the same range
                // must hold for both.
                EXPECT_EQ(steps[0].kind == Kind::Completed ? steps[0].a : steps[0].b, c.a) << line;
            }
        }
    }
}

TEST(OrnBaseInstallScriptFile, ReadsOnlyARegularFileOfBoundedSize)
{
    TempDir root;
    const std::string folder = root.Path() + "/framework/ravoredurer";
    const std::string file = folder + "/install-script.txt";
    std::vector<OrnBaseInstallStep> steps;
    // A missing folder and, further down, a missing file give the same code, which differs from
    // the one for a bad script.
    EXPECT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::NoSuchValue);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::NoSuchValue);

    std::ofstream(root.Path() + "/elsewhere.txt") << "started app run\n";
    ASSERT_EQ(::symlink((root.Path() + "/elsewhere.txt").c_str(), file.c_str()), 0);
    EXPECT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::BadData) << "a link is not followed";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::BadData);
    std::filesystem::remove(file);

    // The first kMaxBytes bytes form a complete comment. A reader that cut the file there would
    // answer Ok, so this tells a refusal from a silent cut.
    std::ofstream(file) << std::string(OrnBaseInstallScriptFile::kMaxBytes, '#') << "\nstarted app run\n";
    EXPECT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::LimitExceeded);
    std::ofstream(file, std::ios::trunc) << "started app run\ncompleted app run 0\n";
    ASSERT_EQ(OrnBaseInstallScriptFile::Read(root.Path(), steps), fwrc::Ok);
    EXPECT_EQ(steps.size(), 2u);
}

} // namespace
