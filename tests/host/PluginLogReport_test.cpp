/*
 * Runs PluginLogReport against real files under a temporary machine root, covering the default log
 * configuration and the collection of error records. The fixture redirects the root around each
 * test, and the tests write the files themselves to play the other writers. In the record test the
 * order matters: old text, Mark, new text, then ErrorRecordsSinceMark.
 */
#include "host/PluginLogReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/framework/log/LogService.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

namespace {

struct LogReportFixture : ::testing::Test {
    void SetUp() override { machine::SetMachineRootForTesting(dir.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Append(const std::string& path, const std::string& text)
    {
        // Append mode creates a missing file and keeps existing bytes, so later text lands behind
        // what Mark saw; the stream closes on return.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << text;
    }

    // Built before SetUp and destroyed after TearDown, so its path is valid in both.
    TempDir dir;
};

TEST_F(LogReportFixture, DefaultConfigurationIsWrittenOnlyWhenAbsentAndAsksForErrors)
{
    std::string path;
    bool written = false;
    ASSERT_EQ(PluginLogReport::EnsureConfiguration(path, written), rc::Ok);
    EXPECT_TRUE(written);
    EXPECT_EQ(path, dir.Path() + "/drive_c/ProgramData/Orn/log/qev1/qsvcplglog.cfg");

    // The log library reads it: the plug-in's logger writes errors.
    std::vector<LogConfigEntry> entries;
    ASSERT_EQ(ParseLogConfiguration(ReadFile(path), &entries), 0);
    bool plugin = false;
    for (const LogConfigEntry& e : entries) {
        if (e.name == u"QEV.QSVC.PLG") {
            plugin = true;
            EXPECT_LE(e.threshold, PluginLogReport::kErrorLevel);
        }
    }
    EXPECT_TRUE(plugin);

    // A file that exists, whatever it says, is the machine's own choice.
    {
        // The inner scope closes the stream, so the text is flushed before it is read back.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[*]\nthreshold = off\n";
    }
    // Nor is anything written beside it (no temporary file, no sync on
    // every start): the folder stays untouched.
    const std::string folder = path.substr(0, path.rfind('/'));
    // Creating, renaming or deleting an entry would move the folder's modification time to now,
    // even for a temporary file already gone.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    ASSERT_EQ(PluginLogReport::EnsureConfiguration(path, written), rc::Ok);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), "[*]\nthreshold = off\n");
    struct stat after {};
    ASSERT_EQ(::stat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, old[1].tv_sec);
}

TEST_F(LogReportFixture, ReportsErrorRecordsWrittenAfterTheMarkOnly)
{
    std::string folder;
    ASSERT_EQ(PluginLogReport::RecordFolder(folder), rc::Ok);
    EXPECT_NE(folder.find("/AppData/Local/Orn/log/qev1"), std::string::npos) << folder;
    std::filesystem::create_directories(folder);
    const std::string log = folder + "/qsvcplg.log";
    // Error level like the first new record, so only its place before the mark can exclude it.
    Append(log, "400000\t2026-01-01T00:00:00Z\t{OLD}\t1\t0\trev\tbefore the mark\n");

    PluginLogReport report;
    ASSERT_EQ(report.Mark(), rc::Ok);
    // Only the first line qualifies: 300000 is below error level, the third has no fields, and
    // 400000x is not wholly a number.
    Append(log, "400000\t2026-01-01T00:00:01Z\t{A}\t12\t0\trev\tCQDataStorage\t0xE001003C\n"
                "300000\t2026-01-01T00:00:01Z\t{A}\t13\t0\trev\ta warning\n"
                "not a record\n"
                "400000x\t2026-01-01T00:00:01Z\t{A}\t14\t0\trev\tbad level\n");
    // A record file that appears after the mark counts from its start.
    Append(folder + "/other.log", "500000\t2026-01-01T00:00:02Z\t{B}\t7\t0\trev\n");

    std::vector<std::string> records;
    ASSERT_EQ(report.ErrorRecordsSinceMark(records), rc::Ok);
    // Sorting keeps the comparison independent of the order in which the two files are read.
    std::sort(records.begin(), records.end());
    // Fields three and four join as {A}:12, then the fields after rev follow; {B} has none, so no
    // tab trails.
    EXPECT_EQ(records, (std::vector<std::string>{"{A}:12\tCQDataStorage\t0xE001003C", "{B}:7"}));
}

} // namespace
