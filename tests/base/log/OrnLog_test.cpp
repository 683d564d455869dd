/*
 * Checks the path of a log call from the level macros, through the threshold gate, to the logger
 * that receives the record. A test builds a CapturingLogger with a threshold and sometimes flags,
 * logs through it, then reads level, position, revision and typed arguments back from Records().
 * The macros decide whether a record is written at all, while the OrnLog functions write without
 * asking, so both ways in are tested.
 */
#include "base/log/OrnLog.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kOrnLogFileId[] = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// One call site per level, as component code writes them.
void LogAtEveryLevel(OrnLogger* logger)
{
    ORN_LOG_TRACE(logger, std::int32_t{1});
    ORN_LOG_VERBOSE(logger, std::int32_t{2});
    ORN_LOG_INFO(logger, std::int32_t{3});
    ORN_LOG_WARNING(logger, std::int32_t{4});
    ORN_LOG_ERROR(logger, std::int32_t{5});
}

TEST(OrnLogTest, ThresholdGatesCallSites)
{
    // A level passes when it is at or above the threshold. The rows sit on the edges: 200000 still
    // lets the info level 200000 through, while 150001 already drops the verbose level 150000.
    // Zero and negative thresholds let all five through, and 400001 none.
    struct {
        std::int32_t threshold;
        std::vector<std::int32_t> levels;
    } cases[] = {
        {0, {100000, 150000, 200000, 300000, 400000}},
        {100000, {100000, 150000, 200000, 300000, 400000}},
        {150001, {200000, 300000, 400000}},
        {200000, {200000, 300000, 400000}},
        {400000, {400000}},
        {400001, {}},
        {-5, {100000, 150000, 200000, 300000, 400000}},
    };
    for (const auto& c : cases) {
        CapturingLogger logger(c.threshold);
        LogAtEveryLevel(&logger);
        std::vector<std::int32_t> levels;
        for (const auto& r : logger.Records()) {
            levels.push_back(r.level);
        }
        EXPECT_EQ(levels, c.levels) << "threshold " << c.threshold;
    }
}

TEST(OrnLogTest, GateEvaluatesNoArgumentWhenClosed)
{
    CapturingLogger logger(300000);
    int evaluated = 0;
    auto value = [&] {
        ++evaluated;
        return std::int32_t{7};
    };
    ORN_LOG_INFO(&logger, value());
    // A null logger closes the gate too, so a call site needs no check of its own.
    ORN_LOG_INFO(static_cast<OrnLogger*>(nullptr), value());
    EXPECT_EQ(evaluated, 0);
    ORN_LOG_WARNING(&logger, value());
    EXPECT_EQ(evaluated, 1);
}

TEST(OrnLogTest, RevisionFormFollowsFlag0x10)
{
    CapturingLogger number(0, 0);
    CapturingLogger text(0, kOrnLoggerRevisionAsText | 1);
    // Must stay directly above the first log call. The macro records the line it stands on, so
    // anything put between the two makes the line check at the end of the test fail.
    const int line = __LINE__ + 1;
    ORN_LOG_ERROR(&number);
    ORN_LOG_ERROR(&text);
    ASSERT_EQ(number.Records().size(), 1u);
    ASSERT_EQ(text.Records().size(), 1u);
    const auto n = number.Records()[0];
    const auto t = text.Records()[0];
    EXPECT_FALSE(n.revisionAsText);
    EXPECT_EQ(n.revision, kOrnLogSourceRevision);
    EXPECT_TRUE(t.revisionAsText);
    EXPECT_EQ(t.revisionText, kOrnLogSourceRevisionText);
    for (const auto& r : {n, t}) {
        EXPECT_EQ(r.fileId, kOrnLogFileId);
        EXPECT_EQ(r.build, kOrnLogBuildNumber);
        EXPECT_EQ(r.c3, 3);
        EXPECT_EQ(r.c1, 1);
        EXPECT_EQ(r.extra, 0);
        EXPECT_TRUE(r.types.empty()) << "an empty list is the single code 17";
    }
    EXPECT_EQ(n.line, line);
}

TEST(OrnLogTest, AbsentLoggerGivesBadDataFromEveryFunction)
{
    EXPECT_EQ(OrnLogTrace(kOrnLogFileId, 1, nullptr), rc::BadData);
    EXPECT_EQ(OrnLogVerbose(kOrnLogFileId, 1, nullptr, std::int32_t{1}), rc::BadData);
    EXPECT_EQ(OrnLogInfo(kOrnLogFileId, 1, nullptr), rc::BadData);
    EXPECT_EQ(OrnLogWarning(kOrnLogFileId, 1, nullptr), rc::BadData);
    EXPECT_EQ(OrnLogError(kOrnLogFileId, 1, nullptr), rc::BadData);
    EXPECT_EQ(OrnLogErrorEx(kOrnLogFileId, 1, 0, nullptr), rc::BadData);
}

TEST(OrnLogTest, LogFunctionsDoNotTestTheThreshold)
{
    // The highest 32-bit threshold would close the gate for all five levels, yet both direct calls
    // write. Whoever calls these functions has to do the filtering first.
    CapturingLogger logger(0x7FFFFFFF);
    EXPECT_EQ(OrnLogTrace(kOrnLogFileId, 9, &logger), rc::Ok);
    EXPECT_EQ(OrnLogErrorEx(kOrnLogFileId, 10, 0x1234, &logger), rc::Ok);
    ASSERT_EQ(logger.Records().size(), 2u);
    EXPECT_EQ(logger.Records()[1].level, kOrnLogLevelError);
    EXPECT_EQ(logger.Records()[1].extra, 0x1234);
}

TEST(OrnLogTest, ArgumentsKeepTheirTypeCodes)
{
    CapturingLogger logger;
    const std::u16string empty;
    const std::u16string counted = u"counted";
    // The order here fixes the indexes below: items[0] is the result, items[12] the empty string,
    // items[13] the last number. Several values fail if narrowed or given the wrong sign: 1 << 40
    // needs 64 bits, and 4000000000 does not fit a signed 32-bit integer.
    ORN_LOG_INFO(&logger, OrnLogResult{rc::BufferTooSmall}, std::uint64_t{1} << 40, OrnLogU16{65535},
                 std::int32_t{-3}, std::uint32_t{4000000000u}, std::int64_t{-1} << 40, true, 2.5,
                 char16_t{10}, u"wide", "narrow", counted, empty, OrnLogNumber64{77});
    ASSERT_EQ(logger.Records().size(), 1u);
    const auto r = logger.Records()[0];
    EXPECT_EQ(r.types, (std::vector<std::int32_t>{0, 1, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 16, 18}));
    EXPECT_EQ(static_cast<std::uint32_t>(r.items[0].i32), 0xE0010044u);
    EXPECT_EQ(r.items[1].u64, std::uint64_t{1} << 40);
    EXPECT_EQ(r.items[2].u32, 65535u);
    EXPECT_EQ(r.items[3].i32, -3);
    EXPECT_EQ(r.items[4].u32, 4000000000u);
    EXPECT_EQ(r.items[5].i64, std::int64_t{-1} << 40);
    EXPECT_EQ(r.items[6].i32, 1);
    EXPECT_EQ(r.items[7].f64, 2.5);
    EXPECT_EQ(r.items[8].u32, 10u);
    EXPECT_EQ(std::string(r.items[10].text8), "narrow");
    EXPECT_EQ(r.items[13].u64, 77u);
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[0], u"wide");
    EXPECT_EQ(r.texts[1], u"counted");
    // Code 16 with length 0 is an empty text with a real pointer.
    EXPECT_NE(r.items[12].text16, nullptr);
    EXPECT_EQ(r.items[12].length, 0u);
    EXPECT_EQ(r.texts[2], u"");
}

TEST(OrnLogTest, ReaderStopsAtTheFirstEndCode)
{
    // Some call sites close with two end codes.
    CapturingLogger logger;
    // The first end code closes the list after one item, so types holds just the 0 of the result
    // and the second end code leaves no trace.
    const OrnLogArg list[] = {OrnLogArgOf(OrnLogResult{rc::BadData}), OrnLogArg{kOrnLogArgEnd, {}, 0},
                              OrnLogArg{kOrnLogArgEnd, {}, 0}};
    ASSERT_EQ(OrnLogWrite(kOrnLogLevelError, 0, kOrnLogFileId, 1, &logger, list), rc::Ok);
    ASSERT_EQ(logger.Records().size(), 1u);
    EXPECT_EQ(logger.Records()[0].types, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(logger.Records()[0].items[0].i32, rc::BadData);
}

} // namespace
