/*
 * Checks the percentage arithmetic against exact fractions, then feeds install events to the sink
 * and looks at their three effects. An event may write the setup document, start or stop the stall
 * watchdog, and end the publisher's completion watch. The watchdog and publisher are the real
 * classes on hand-driven timers, so their state changes only through the calls a test makes. The
 * fixture receives the patches and counts them.
 */
#include "setup/CQInstallProgressSink.h"

#include "tests/common/ToolRunner.h"
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace setuptest;

// The percentage is done * 100 / total, rounded half up and clamped to 0..100, with 0 for a total
// below 1. The oracle is in Python because its integers do not overflow, whereas done * 100 can
// leave 64 bits.
TEST(InstallProgressPercentTest, AgreesWithAnExactRationalOracle)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The fixed cases sit on the edges. 1/200 is exactly 0.5 % and gives 1, while kMax/200 of kMax
    // falls just short of half and gives 0. 199/200 is 99.5 % and gives 100. For kMax/100 + 1,
    // multiplying by 100 first would overflow.
    std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {1, 3}, {2, 3}, {1, 2}, {5, 0}, {0, 0}, {1, 200}, {1, 199}, {3, 200}, {kMax - 1, kMax}, {kMax / 2, kMax},
        {kMax / 200, kMax}, {kMax, kMax}, {kMax, 1}, {-1, 3}, {kMin, kMax}, {5, -7}, {kMin, kMin}, {kMax, kMin},
        {1, kMax}, {kMax / 100 + 1, kMax}, {4, 8}, {199, 200}, {399, 400},
    };
    // The fixed seed gives the same cases on each run.
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 1000; ++i) {
        // Shifts of 0 give negative values as well.
        const std::int64_t total = static_cast<std::int64_t>(random() >> (random() % 64));
        // A random shift spreads the values over all magnitudes; unshifted, nearly all of them
        // would be huge.
        const std::int64_t done = static_cast<std::int64_t>(random() >> (random() % 64));
        cases.emplace_back(done, total);
    }
    std::ostringstream input;
    for (const auto& [done, total] : cases) {
        // One line per case: done, total and the result under test, which the script splits in
        // that order.
        input << done << ' ' << total << ' ' << InstallProgressPercent(done, total) << '\n';
    }
    const std::string text = input.str();
    // Round half up over exact fractions, clamped to 0..100.
    const ToolResult oracle = RunPython("from fractions import Fraction\n"
                                        "from math import floor\n"
                                        "bad = 0\n"
                                        "for line in data.decode().splitlines():\n"
                                        "    d, t, got = map(int, line.split())\n"
                                        "    want = 0 if t < 1 else min(100, max(0, floor(Fraction(d * 100, t) + Fraction(1, 2))))\n"
                                        "    if want != got:\n"
                                        "        bad += 1\n"
                                        "        sys.stdout.write(b'%d %d %d %d\\n' % (d, t, got, want))\n"
                                        "sys.stdout.write(b'checked %d mismatches %d' % (len(data.splitlines()), bad))\n",
                                        std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(oracle.exitCode, 0);
    const std::string out(oracle.out.begin(), oracle.out.end());
    // The count is compared too, so a script that read fewer lines than were sent cannot pass. On
    // failure the output lists each mismatch with the expected value.
    EXPECT_NE(out.find("checked " + std::to_string(cases.size()) + " mismatches 0"), std::string::npos) << out;
    // The Part's own examples.
    EXPECT_EQ(InstallProgressPercent(1, 3), 33u);
    EXPECT_EQ(InstallProgressPercent(2, 3), 67u);
    EXPECT_EQ(InstallProgressPercent(1, 2), 50u);
    EXPECT_EQ(InstallProgressPercent(kMax, 0), 0u);
}

class CQInstallProgressSinkTest : public SetupDocumentTest {
protected:
    void SetUp() override
    {
        SetupDocumentTest::SetUp();
        // The task source starts out with no tasks listed.
        source->Set({});
        ASSERT_EQ(watchdog.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(publisher.ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        source->Release();
        reader->Release();
    }

    FakeTaskSource* source = new FakeTaskSource();
    CQDataTreeReader* reader = new CQDataTreeReader(&store);
    CQLocalStatePatchBuilder builder{nullptr};
    ManualWatchdogTimers timers;
    CQInstallWatchdog watchdog{&builder, reader, this, source, nullptr, &timers};
    ManualPublisherFactory publisherFactory;
    CQDelayedPublisher publisher{&store, this, nullptr, &publisherFactory};
    // Declared last, so it is destroyed before the builder, publisher and watchdog it points to.
    CQInstallProgressSink sink{&builder, this, &publisher, &watchdog, nullptr};
};

// Progress is the one event here that both ends the completion watch and starts the watchdog. The
// Trigger gives it a watch to end.
TEST_F(CQInstallProgressSinkTest, ProgressWritesThePercentageAndEndsTheCompletionWatch)
{
    ASSERT_EQ(publisher.Trigger(), rc::Ok);
    sink.OnProgress(u"app7", u"run", 1, 3);
    EXPECT_FALSE(publisher.WatchStateForTesting().watching);
    EXPECT_TRUE(watchdog.IsWatchingForTesting());
    EXPECT_EQ(Setup("progress"), "33");
    EXPECT_EQ(Setup("state"), "0");
    EXPECT_EQ(Setup("result"), "0");
    EXPECT_EQ(Setup("action"), "cancel");
    EXPECT_EQ(Setup("isFramework"), "true");
    EXPECT_EQ(Setup("applicationId"), "app7");
    // A total of 0 is written as 0 percent rather than dividing or keeping the earlier 33.
    sink.OnProgress(u"app7", u"run", 5, 0);
    EXPECT_EQ(Setup("progress"), "0");
}

// A status writes 100 percent whether it succeeded or failed, unless it is CallAborted. A
// completion writes only on failure, with 0 percent and isFramework false. Each of the six stops
// the watchdog, even where nothing is written.
TEST_F(CQInstallProgressSinkTest, StatusAndCompletionFollowTheirRules)
{
    const std::string failure = std::to_string(static_cast<std::int32_t>(rc::IoFailed));
    // The text columns are compared only where writes is true. Masking TimeOut with 0x7FFFFFFF
    // clears the failure bit, which makes it a warning, and a warning counts as success.
    const struct {
        const char* name;
        bool status; // else completion
        OrnCode code;
        bool writes;
        const char* progress;
        const char* state;
        const char* result;
        const char* action;
        const char* framework;
    } cases[] = {
        {"status ok", true, rc::Ok, true, "100", "0", "0", "none", "true"},
        {"status failed", true, rc::IoFailed, true, "100", "5", failure.c_str(), "none", "true"},
        {"status aborted", true, rc::CallAborted, false, "", "", "", "", ""},
        {"completed ok", false, rc::Ok, false, "", "", "", "", ""},
        {"completed warning", false, rc::TimeOut & 0x7FFFFFFF, false, "", "", "", "", ""},
        {"completed failed", false, rc::IoFailed, true, "0", "5", failure.c_str(), "none", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty document makes the nullopt check below meaningful: a state left by an earlier
        // case would hide that nothing was written.
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // The watchdog has to be running first, or finding it stopped afterwards would prove
        // nothing.
        ASSERT_EQ(watchdog.Touch(), rc::Ok);
        patches = 0;
        if (c.status) {
            sink.OnStatus(u"app7", u"run", c.code);
        } else {
            sink.OnCompleted(u"app7", u"run", c.code);
        }
        EXPECT_FALSE(watchdog.IsWatchingForTesting());
        EXPECT_EQ(patches, c.writes ? 1 : 0);
        if (c.writes) {
            EXPECT_EQ(Setup("progress"), c.progress);
            EXPECT_EQ(Setup("state"), c.state);
            EXPECT_EQ(Setup("result"), c.result);
            EXPECT_EQ(Setup("action"), c.action);
            EXPECT_EQ(Setup("isFramework"), c.framework);
        } else {
            EXPECT_EQ(Setup("state"), std::nullopt);
        }
    }
}

// These four events show that the install is alive but carry nothing to publish, so they touch the
// watchdog alone.
TEST_F(CQInstallProgressSinkTest, NoticesOnlyRestartTheStallClock)
{
    const std::function<void()> notices[] = {
        [&] { sink.OnInstallStarted(u"a", u"b"); },
        [&] { sink.OnHeartbeat(u"a", u"b"); },
        [&] { sink.OnPhase(u"a", u"b", 2); },
        [&] { sink.OnStep(u"a", u"b", 9); },
    };
    for (const auto& notice : notices) {
        // Stopped before each notice, so that the notice itself must start it again and not the
        // one before.
        watchdog.Stop();
        ASSERT_TRUE(publisher.Trigger() == rc::Ok);
        notice();
        EXPECT_TRUE(watchdog.IsWatchingForTesting());
        EXPECT_TRUE(publisher.WatchStateForTesting().watching); // only progress ends the watch
    }
    // Covers all four notices together, since patches is not reset between them.
    EXPECT_EQ(patches, 0);
}

} // namespace
