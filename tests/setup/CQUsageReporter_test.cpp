/*
 * Tests the usage reporter, and the component built on it, against a stub library whose calls the
 * test bed logs. Environment variables choose the machine id the stub returns and the function
 * that fails. Reporters in a process share one count: the first Initialize initialises the library
 * and the last Shutdown destroys it, while each reporter also keeps its own state and refuses
 * calls outside its lifetime. The component adds Start and Stop around this and can be started
 * again after a Stop.
 */
#include "setup/CQUsageReporter.h"
#include "setup/CQUsageReportingComponent.h"

#include "storage/CQHostMachineIdSource.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/ReportingTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace localsvctest;

namespace {

// Cuts each 16-bit unit down to a char, which is faithful for ASCII only; the ids compared here
// are ASCII.
std::string Narrow(const OrnWideString& s)
{
    return std::string(s.Data(), s.Data() + s.Length());
}

TEST(ReportingStubTest, ExportsExactlyTheFiveFunctions)
{
    // Lists just the dynamic symbols the stub defines itself, leaving out those it imports. The
    // quotes keep a path with blanks in one piece.
    const ToolResult nm = RunTool(std::string("nm -D --defined-only '") + kReportingStub + "'");
    ASSERT_EQ(nm.exitCode, 0);
    std::vector<std::string> names;
    std::istringstream lines(std::string(nm.out.begin(), nm.out.end()));
    for (std::string line; std::getline(lines, line);) {
        // nm prints address, type and name, so the name follows the last blank. A line without a
        // blank is kept whole, since npos + 1 wraps to 0.
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"OrnRLDestroy", "OrnRLEventReport5", "OrnRLGetMachineId2",
                                               "OrnRLInitialization5", "OrnRLRegularReport5"}));
}

class UsageReporterTest : public ::testing::Test {
protected:
    // A constructor cannot return a code, so its outcome is asked for separately before the
    // reporter is handed out.
    std::unique_ptr<CQUsageReporter> Make()
    {
        auto reporter = std::make_unique<CQUsageReporter>(u"C:\\cfg\\zadudiz.xml", nullptr);
        EXPECT_EQ(reporter->ConstructionStatus(), 0);
        return reporter;
    }
    ReportingTestBed bed;
};

TEST_F(UsageReporterTest, LibraryInitialisedOnceAndDestroyedByLastReporter)
{
    auto first = Make();
    auto second = Make();
    ASSERT_EQ(first->Initialize(), 0);
    ASSERT_EQ(second->Initialize(), 0);
    // A second Initialize on the same reporter is refused and must not raise the shared count,
    // which stays at 2 for the two reporters.
    EXPECT_EQ(first->Initialize(), static_cast<OrnCode>(0xE0010021u));
    EXPECT_EQ(bed.Count("init"), 1);
    EXPECT_EQ(CQUsageReporter::InitCountForTesting(), 2u);
    const auto calls = bed.Calls();
    ASSERT_FALSE(calls.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check takes the last field, after the final bar.
    EXPECT_EQ(calls[0].rfind("init C:\\cfg\\zadudiz.xml|70|", 0), 0u) << calls[0];
    EXPECT_EQ(calls[0].substr(calls[0].rfind('|')), "|1");

    // The count falls from 2 to 1, so the library stays up. The first reporter now refuses to send
    // while the second still can.
    ASSERT_EQ(first->Shutdown(), 0);
    EXPECT_EQ(bed.Count("destroy"), 0);
    EXPECT_EQ(first->SendRegularReport(), static_cast<OrnCode>(0xE0010078u));
    ASSERT_EQ(second->SendEventReport(7, u"hello"), 0);
    ASSERT_EQ(second->Shutdown(), 0);
    EXPECT_EQ(bed.Count("destroy"), 1);
    EXPECT_EQ(bed.Count("event 7 hello"), 1);
    EXPECT_EQ(CQUsageReporter::InitCountForTesting(), 0u);
    EXPECT_EQ(second->Shutdown(), static_cast<OrnCode>(0xE0010078u));
}

TEST_F(UsageReporterTest, MachineIdUpToThirtyTwoTakesOneCallLongerTwo)
{
    auto reporter = Make();
    ASSERT_EQ(reporter->Initialize(), 0);
    struct Case {
        std::string id;
        std::vector<std::string> calls;
    };
    // The first call offers room for 32 characters. An id of 32 fits; one of 40 makes the reporter
    // call again with 40. An empty id is a success after one call, not a failure.
    for (const Case& c : {Case{std::string(32, 'a'), {"machineid 32"}},
                          Case{std::string(40, 'b'), {"machineid 32", "machineid 40"}},
                          Case{"", {"machineid 32"}}}) {
        setenv("QEV_TEST_REPORTING_MACHINE_ID", c.id.c_str(), 1);
        // The log keeps growing over the cases, so each one compares only the entries added after
        // this point.
        const auto before = bed.Calls().size();
        OrnWideString id;
        ASSERT_EQ(reporter->GetMachineId(id), 0) << c.id;
        EXPECT_EQ(Narrow(id), c.id);
        const auto calls = bed.Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
    }
    ASSERT_EQ(reporter->Shutdown(), 0);
}

TEST_F(UsageReporterTest, FailureWithSmallNeededSizeIsNotRepeated)
{
    auto reporter = Make();
    ASSERT_EQ(reporter->Initialize(), 0);
    // Five characters fit into the first 32, so the failure cannot be a lack of room and a second
    // call would be pointless.
    setenv("QEV_TEST_REPORTING_MACHINE_ID", "short", 1);
    setenv("QEV_TEST_REPORTING_FAIL", "machineid", 1);
    OrnWideString id;
    // Filled beforehand to show that a failed call leaves the caller's string untouched.
    ASSERT_EQ(id.AssignRange(u"keep", u"keep" + 4), 0);
    EXPECT_EQ(reporter->GetMachineId(id), static_cast<OrnCode>(0xE0010001u));
    EXPECT_EQ(bed.Count("machineid"), 1);
    EXPECT_EQ(Narrow(id), "keep");
    // A long id that fails again: exactly two calls, then the failure.
    setenv("QEV_TEST_REPORTING_MACHINE_ID", std::string(50, 'x').c_str(), 1);
    EXPECT_EQ(reporter->GetMachineId(id), static_cast<OrnCode>(0xE0010001u));
    // One call from the short id plus two from the long one: 50 exceeds 32, so the reporter tries
    // again, and that call fails too.
    EXPECT_EQ(bed.Count("machineid"), 3);
    unsetenv("QEV_TEST_REPORTING_FAIL");
    ASSERT_EQ(reporter->Shutdown(), 0);
}

TEST_F(UsageReporterTest, DefaultMachineIdIsTheDerivedIdNeverTheRawOne)
{
    // No id is set in the environment here, so the stub answers with its default, which must equal
    // what this source derives.
    CQHostMachineIdSource source;
    if (OrnFailed(source.Initialize())) {
        GTEST_SKIP() << "no usable /etc/machine-id";
    }
    OrnWideString derived;
    ASSERT_EQ(source.GetMachineId(derived), 0);
    auto reporter = Make();
    ASSERT_EQ(reporter->Initialize(), 0);
    OrnWideString id;
    ASSERT_EQ(reporter->GetMachineId(id), 0);
    EXPECT_EQ(Narrow(id), Narrow(derived));
    // The raw id is 32 hex digits followed by a line end, which reading 32 bytes leaves out;
    // otherwise the strings would differ for that reason alone.
    const ToolResult raw = RunTool("head -c 32 /etc/machine-id");
    EXPECT_NE(Narrow(id), std::string(raw.out.begin(), raw.out.end()));
    ASSERT_EQ(reporter->Shutdown(), 0);
}

TEST_F(UsageReporterTest, FailingDestroyKeepsReporterInitialised)
{
    auto reporter = Make();
    ASSERT_EQ(reporter->Initialize(), 0);
    setenv("QEV_TEST_REPORTING_FAIL", "destroy", 1);
    EXPECT_EQ(reporter->Shutdown(), static_cast<OrnCode>(0xE0010001u));
    // Sending still works because the failed Shutdown left the reporter initialised. That also
    // lets the Shutdown below be tried again, giving two destroy calls: the failed one and the
    // good one.
    EXPECT_EQ(reporter->SendRegularReport(), 0);
    unsetenv("QEV_TEST_REPORTING_FAIL");
    EXPECT_EQ(reporter->Shutdown(), 0);
    EXPECT_EQ(bed.Count("destroy"), 2);
}

TEST_F(UsageReporterTest, FailingLibraryInitialisationLeavesCountUnchanged)
{
    setenv("QEV_TEST_REPORTING_FAIL", "init", 1);
    auto reporter = Make();
    EXPECT_EQ(reporter->Initialize(), static_cast<OrnCode>(0xE0010001u));
    // The count must stay at 0, or a later reporter would take the library for initialised and
    // skip the real call.
    EXPECT_EQ(CQUsageReporter::InitCountForTesting(), 0u);
    EXPECT_EQ(reporter->SendRegularReport(), static_cast<OrnCode>(0xE0010078u));
}

TEST(UsageReporterNoLibraryTest, MissingLibraryFailsInitialize)
{
    ReportingTestBed bed(false);
    CQUsageReporter reporter(u"", nullptr);
    EXPECT_EQ(reporter.Initialize(), static_cast<OrnCode>(0xE001004Cu));
}

TEST(UsageReportingComponentTest, LifecycleCodes)
{
    ReportingTestBed bed;
    auto* component = new CQUsageReportingComponent(nullptr);
    OrnWideString id;
    // Before Start the two calls fail with different codes: reading the id gives 0xE0010045,
    // stopping gives 0xE0010078.
    EXPECT_EQ(component->GetServiceInterface()->GetMachineId(id), static_cast<OrnCode>(0xE0010045u));
    EXPECT_EQ(component->Stop(), static_cast<OrnCode>(0xE0010078u));
    ASSERT_EQ(component->Start(), 0);
    EXPECT_EQ(component->Start(), static_cast<OrnCode>(0xE0010021u));
    const auto calls = bed.Calls();
    ASSERT_FALSE(calls.empty());
    // No path was passed in: the component works out the configuration file's path itself, unlike
    // the reporters above, which are given theirs.
    EXPECT_EQ(calls[0].rfind("init C:\\mod\\zadudiz.xml|70|", 0), 0u) << calls[0];
    setenv("QEV_TEST_REPORTING_MACHINE_ID", "0123456789abcdef0123456789abcdef", 1);
    ASSERT_EQ(component->GetMachineId(id), 0);
    EXPECT_EQ(Narrow(id), "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(component->Stop(), 0);
    EXPECT_EQ(component->GetMachineId(id), static_cast<OrnCode>(0xE0010045u));
    ASSERT_EQ(component->Start(), 0);
    ASSERT_EQ(component->Stop(), 0);
    // Each Start and Stop pair is a full cycle of the library, so two pairs give two of each; the
    // refused calls add none.
    EXPECT_EQ(bed.Count("init"), 2);
    EXPECT_EQ(bed.Count("destroy"), 2);
    component->Release();
}

} // namespace
