/*
 * Evaluates campaign constraints written as JSON against a fixed set of facts and checks the
 * status code, the result and the frequency flag. Facts come from three places: the document
 * through the facts provider, stored values through the state store, and a settable clock; a fake
 * framework answers the display limit. Most cases are rows of a table that RunTable evaluates with
 * a memo, outside a run and inside one, and the answers must agree. Later tests change facts
 * between calls to pin down what a memo or a run may remember.
 */
#include "campaigns/CQConstraintEvaluator.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

const std::string kApps = "qev/devices/local/apps";
const std::string kLocal = "qev/devices/local/local_data/local_data";
const std::u16string kStatic = u"static_data";

// Builds a path for TestDataStorage::Set, with the value as its last part, as a scalar is stored
// as a child key.
std::string Licence(const std::string& app, const std::string& member, const std::string& value)
{
    return kApps + "/" + app + "/components/components/license/license/static_data/static_data/" + member + "/" +
           value;
}

// The result counts only when code is a success; in failing rows the 0 is a filler that is not
// compared.
struct Case {
    const char* constraints;
    OrnCode code;
    std::uint32_t result;
};

class ConstraintEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(stateStore.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(facts.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(evaluator.ConstructionStatus(), rc::Ok);
        // Two applications, a licence of "abc", two active Windows devices.
        storage.Set({kApps + "/abc/id/abc", kApps + "/xyz/id/xyz", Licence("abc", "licType", "trial"),
                     Licence("abc", "daysToExpire", "-3"), "qev/devices/local/id/local",
                     "qev/devices/d1/cloud_data/cloud_data/platform/win",
                     "qev/devices/d1/cloud_data/cloud_data/state/active",
                     "qev/devices/d2/cloud_data/cloud_data/platform/win",
                     "qev/devices/d2/cloud_data/cloud_data/state/accepted",
                     "qev/devices/d3/cloud_data/cloud_data/platform/win",
                     "qev/devices/d3/cloud_data/cloud_data/state/pending"});
        // One hour before kStartTime, where the clock of the fixture starts; the
        // minutes_after_lic_type_change rows depend on this distance.
        storage.SetPath({u"qev", u"devices", u"local", u"apps", u"abc", u"components", u"components", u"license",
                         u"license", kStatic, kStatic, u"licTypeChangeTime", u"2025-12-31 23:00:00"});
    }

    std::uint32_t Eval(const std::string& constraints, OrnCode expectedCode, const char16_t* target = u"banner",
                       std::uint32_t event = 0, bool exempt = false)
    {
        // CQJsonRef is built from the address of value, so the parsed constraints need a name and
        // must live until the evaluation returns.
        const CQJsonValue value = Json(constraints);
        return EvalValue(value, expectedCode, target, event, exempt, nullptr);
    }

    std::uint32_t EvalValue(const CQJsonValue& value, OrnCode expectedCode, const char16_t* target,
                            std::uint32_t event, bool exempt, CQConstraintEvaluator::Memo* memo)
    {
        // The three outputs start with values no test expects, so an output the evaluator forgot
        // to set shows up as a mismatch.
        std::uint32_t result = 77;
        std::uint64_t next = 0;
        std::uint8_t limited = 9;
        EXPECT_EQ(evaluator.Evaluate(u"c1", target, CQJsonRef(&value), event, exempt, result, next, limited, memo),
                  expectedCode);
        // Checked for failing evaluations too: the next time is set to kCampaignNoTime whatever
        // the code, also when repeat_interval holds a campaign back.
        EXPECT_EQ(next, kCampaignNoTime);
        // Kept in the fixture because the return value is already used for the result; the
        // frequency test reads it after each Eval.
        lastLimited = limited;
        return result;
    }

    // Every case outside a run, then all of them again inside one run,
    // where each fact and stored value is read once and remembered, then
    // twice with a memo of the constraints: once as it is filled, once
    // answered from it.
    void RunTable(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("with a memo: ") + c.constraints);
            const CQJsonValue value = Json(c.constraints);
            // Each row gets its own memo, since a memo belongs to one set of constraints and would
            // answer for the wrong ones if shared.
            CQConstraintEvaluator::Memo memo;
            for (int pass = 0; pass < 2; ++pass) {
                const std::uint32_t result = EvalValue(value, c.code, u"banner", 0, false, &memo);
                // A failing row must fail with the same code on both passes; what it leaves in
                // result is not specified here.
                if (OrnSucceeded(c.code)) {
                    EXPECT_EQ(result, c.result) << "pass " << pass;
                }
            }
        }
        for (const bool inRun : {false, true}) {
            SCOPED_TRACE(inRun ? "inside a run" : "outside a run");
            if (inRun) {
                // The run covers the whole table, so later rows are answered from facts that
                // earlier rows read. Both parts have to be begun, as the provider and the state
                // store remember separately, and facts must not be edited while the table runs.
                facts.BeginRun();
                stateStore.BeginRun();
            }
            for (const Case& c : cases) {
                SCOPED_TRACE(c.constraints);
                const std::uint32_t result = Eval(c.constraints, c.code);
                if (OrnSucceeded(c.code)) {
                    EXPECT_EQ(result, c.result);
                }
            }
            if (inRun) {
                stateStore.EndRun();
                facts.EndRun();
            }
        }
    }

    // The evaluator is built last because it takes pointers to the state store, the provider, the
    // framework and the clock. The state store in turn needs the loader, so the declaration order
    // here is also the order of construction.
    ScratchMachine machine;
    CQComponentLoader* loader = MakeLoader();
    CountingListener owner;
    TestDataStorage storage;
    ClockSource clocks;
    CQCampaignStateStore stateStore{&owner, loader, nullptr};
    CQCampaignFactsProvider facts{&storage.store, nullptr};
    FakeFramework* framework = new FakeFramework;
    CQConstraintEvaluator evaluator{nullptr, &stateStore, &facts, framework, &clocks};
    std::uint8_t lastLimited = 0;

    void TearDown() override
    {
        // Gives up the fixture's own references to the two heap objects. TearDown runs before the
        // members are destroyed, so the evaluator and the state store still exist at this point.
        framework->Release();
        loader->Release();
    }
};

TEST_F(ConstraintEvaluatorTest, BooleanFacts)
{
    // Product names are compared with case, so "ABC" is not installed. An unknown product is a
    // plain false and no error, which is why "not": true holds for "nope". A list needs every
    // selector to match. A missing product or expr gives Absent, one of the wrong type gives
    // BadData, and an empty expr asks nothing and holds.
    RunTable({
        {R"({"installed": {"product": "abc", "expr": {"is": true}}})", rc::Ok, 1},
        {R"({"installed": {"product": "ABC", "expr": {"is": true}}})", rc::Ok, 0},
        {R"({"installed": {"product": "abc", "expr": {"not": true}}})", rc::Ok, 0},
        {R"({"installed": {"product": "nope", "expr": {"not": true}}})", rc::Ok, 1},
        {R"({"installed": [{"product": "abc", "expr": {"is": true}}, {"product": "xyz", "expr": {"is": true}}]})",
         rc::Ok, 1},
        {R"({"installed": [{"product": "abc", "expr": {"is": true}}, {"product": "q", "expr": {"is": true}}]})",
         rc::Ok, 0},
        {R"({"installed": {"product": "abc", "expr": {"is": "yes"}}})", rc::BadData, 0},
        {R"({"installed": {"product": "abc", "expr": {"min": true}}})", rc::BadData, 0},
        {R"({"installed": {"expr": {"is": true}}})", rc::Absent, 0},
        {R"({"installed": {"product": 1, "expr": {"is": true}}})", rc::BadData, 0},
        {R"({"installed": {"product": "abc"}})", rc::Absent, 0},
        {R"({"installed": {"product": "abc", "expr": []}})", rc::BadData, 0},
        {R"({"is_installing": {"expr": {"is": false}}})", rc::Ok, 1}, // no installer application
        {R"({"is_installing": {"expr": {}}})", rc::Ok, 1},
        {R"({"is_installing": true})", rc::Absent, 0},
    });
    // Comes after the table, whose rows count on there being no installer application. With it
    // present, state 3 counts as installing.
    storage.Set({kApps + "/installer/id/installer",
                 kApps + "/installer/components/components/setup/setup/static_data/static_data/state/3"});
    EXPECT_EQ(Eval(R"({"is_installing": {"expr": {"is": true}}})", rc::Ok), 1u);
}

TEST_F(ConstraintEvaluatorTest, TextFactsWithInFirst)
{
    // All operators of an expr must hold: with "in": ["trial"] and "not": "trial" the first
    // matches and the second does not, giving 0. List elements are checked as they are reached, so
    // the number 1 fails only when it stands before the match. "in": [] can match nothing and
    // gives 0, but an empty list of selectors has nothing to fail and gives 1. A product without a
    // licence is an error, NotFound, and not an empty text.
    RunTable({
        {R"({"license": {"product": "abc", "expr": {"in": ["paid", "trial"]}}})", rc::Ok, 1},
        {R"({"license": {"product": "abc", "expr": {"in": []}}})", rc::Ok, 0},
        {R"({"license": {"product": "abc", "expr": {"in": ["trial"], "not": "trial"}}})", rc::Ok, 0},
        {R"({"license": {"product": "abc", "expr": {"in": ["trial"], "is": "trial"}}})", rc::Ok, 1},
        {R"({"license": {"product": "abc", "expr": {"in": ["trial", 1]}}})", rc::Ok, 1}, // stops at the match
        {R"({"license": {"product": "abc", "expr": {"in": [1, "trial"]}}})", rc::BadData, 0},
        {R"({"license": {"product": "abc", "expr": {"in": "trial"}}})", rc::BadData, 0},
        {R"({"license": {"product": "abc", "expr": {"is": "Trial"}}})", rc::Ok, 0},
        {R"({"license": {"product": "abc", "expr": {"max": "trial"}}})", rc::BadData, 0},
        {R"({"license": {"product": "xyz", "expr": {"is": "trial"}}})", campaignrc::NotFound, 0},
        {R"({"license": [{"product": "abc", "expr": {"is": "x"}}, {"product": "xyz", "expr": {"is": "y"}}]})",
         rc::Ok, 0}, // the first gives no match: "xyz" is never read
        {R"({"license": []})", rc::Ok, 1},
        {R"({"qev_connection": {"expr": {"is": "single"}}})", rc::Ok, 1},
        {R"({"qev_connection": {"expr": {"in": ["managed", "admin"]}}})", rc::Ok, 0},
        {R"({"qev_connection": {"expr": {"in": []}}})", rc::Ok, 0},
    });
    // With neither value stored the connection was "single"; linked without admin makes it
    // "managed". The table above needs the first state, so these are set afterwards.
    storage.Set({kLocal + "/linked/true", kLocal + "/admin/false"});
    EXPECT_EQ(Eval(R"({"qev_connection": {"expr": {"is": "managed"}}})", rc::Ok), 1u);
    EXPECT_EQ(Eval(R"({"qev_connection": {"expr": {"in": ["managed", "admin"]}}})", rc::Ok), 1u);
}

TEST_F(ConstraintEvaluatorTest, UnsignedFacts)
{
    // The cookie rows read these back as numbers: "010" is 10, "0x10" is 16, and "yes" is no
    // number and fails. A name that was never stored reads 0.
    ASSERT_EQ(stateStore.SetValue(u"flag", u"010"), rc::Ok);
    ASSERT_EQ(stateStore.SetValue(u"hex", u"0x10"), rc::Ok);
    ASSERT_EQ(stateStore.SetValue(u"word", u"yes"), rc::Ok);
    // The count is 2 for "abc" and "xyz". "in": [1, 2, "3"] stops at 2 and never meets the text,
    // while [3, "3"] gets there and fails. d1 and d2 count as "win" devices and the pending d3
    // does not; "Win" matches none. A build that is not known reads 0, but a product with no
    // licence change time gives no match even for "min": 0.
    RunTable({
        {R"({"product_count": {"expr": {"in": [1, 2, "3"]}}})", rc::Ok, 1},
        {R"({"product_count": {"expr": {"in": [3, "3"]}}})", rc::BadData, 0},
        {R"({"product_count": {"expr": {"in": [2.5, 2]}}})", rc::Ok, 1}, // 2.5 reads 0, then 2 matches
        {R"({"product_count": {"expr": {"min": 2, "max": 2}}})", rc::Ok, 1},
        {R"({"product_count": {"expr": {"max": 1, "not": "x"}}})", rc::Ok, 0}, // "not" never examined
        {R"({"product_count": {"expr": {"is": 2.9}}})", rc::Ok, 1},
        {R"({"product_count": {"expr": {"is": -1}}})", rc::Ok, 0},
        {R"({"product_count": {"expr": {"max": -1}}})", rc::Ok, 1}, // -1 reads 4294967295
        {R"({"product_count": {"expr": {"max": 1e300}}})", rc::BadData, 0},
        // Past the range of a double: refused, not read as 0 (which "min" holds).
        {R"({"product_count": {"expr": {"min": 1e400}}})", rc::BadData, 0},
        {R"({"product_count": {"expr": {"min": -1e400}}})", rc::BadData, 0},
        {R"({"product_count": {"expr": {"max": 1e-400}}})", rc::Ok, 0}, // a zero: 2 is not at most 0
        {R"({"product_count": {"expr": {"after": 1}}})", rc::BadData, 0},
        {R"({"device_count": {"platform": "win", "expr": {"is": 2}}})", rc::Ok, 1},
        {R"({"device_count": {"platform": "Win", "expr": {"is": 0}}})", rc::Ok, 1},
        {R"({"build": {"product": "a", "expr": {"min": 1}}})", rc::Ok, 0},
        {R"({"build": {"product": "a", "expr": {"is": 0}}})", rc::Ok, 1},
        {R"({"build": {"expr": {"is": 0}}})", rc::Absent, 0},
        {R"({"cookie": {"name": "flag", "expr": {"is": 10}}})", rc::Ok, 1}, // leading zero: decimal
        {R"({"cookie": {"name": "hex", "expr": {"is": 16}}})", rc::Ok, 1},
        {R"({"cookie": {"name": "unset", "expr": {"is": 0}}})", rc::Ok, 1},
        {R"({"cookie": {"name": "word", "expr": {"is": 0}}})", rc::BadData, 0},
        // Changed 2025-12-31 23:00 UTC, now 2026-01-01 00:00 UTC: 60 minutes.
        {R"({"minutes_after_lic_type_change": {"product": "abc", "expr": {"min": 60, "max": 60}}})", rc::Ok, 1},
        {R"({"minutes_after_lic_type_change": {"product": "abc", "expr": {"min": 61}}})", rc::Ok, 0},
        {R"({"minutes_after_lic_type_change": {"product": "none", "expr": {"min": 0}}})", rc::Ok, 0},
    });
    // The change time lies ahead of now.
    clocks.now = kStartTime - 2 * 60 * kMinute;
    // Now is 22:00 and the change was at 23:00. Unsigned minutes would wrap to a huge number, so
    // the fact fails. The empty expr shows that the failure comes from reading the fact and not
    // from comparing it.
    Eval(R"({"minutes_after_lic_type_change": {"product": "abc", "expr": {}}})", rc::BadData);
    // A change time with "T" in place of the blank is not the document's form.
    storage.SetPath({u"qev", u"devices", u"local", u"apps", u"xyz", u"components", u"components", u"license",
                     u"license", kStatic, kStatic, u"licTypeChangeTime", u"2025-12-31T23:00:00"});
    std::uint64_t changed = 0;
    // On failure the output is still overwritten, with kCampaignNoTime, so a caller cannot take
    // the old 0 for a time.
    EXPECT_EQ(facts.GetLicenseTypeChangeTime(u"xyz", changed), rc::BadData);
    EXPECT_EQ(changed, kCampaignNoTime);
    // A device with a cloud state but no platform fails the device count.
    storage.Set({"qev/devices/d4/cloud_data/cloud_data/state/active"});
    // d4 cannot be told to be "win" or not, so the whole count fails and d4 is not just left out
    // of it.
    Eval(R"({"device_count": {"platform": "win", "expr": {}}})", rc::BadData);
}

TEST_F(ConstraintEvaluatorTest, SignedFactsAndDates)
{
    // The licence of "abc" expired three days ago, so the fact is -3. 4294967293 is 2^32 - 3 and
    // would equal it if operands were cut to 32 bits; it must not match. Dates include both
    // bounds: now is midnight, so a "min" and a "max" of midnight hold together. 01:00 at +02:00
    // is 23:00 UTC the day before, already past, which gives 0. A date with a time but no zone is
    // refused.
    RunTable({
        {R"({"expiration": {"product": "abc", "expr": {"is": -3}}})", rc::Ok, 1},
        {R"({"expiration": {"product": "abc", "expr": {"in": [5, -3]}}})", rc::Ok, 1},
        {R"({"expiration": {"product": "abc", "expr": {"in": [4294967293]}}})", rc::Ok, 0},
        {R"({"expiration": {"product": "abc", "expr": {"max": -2.9}}})", rc::Ok, 1},
        {R"({"expiration": {"product": "abc", "expr": {"min": 0}}})", rc::Ok, 0},
        {R"({"expiration": {"product": "abc", "expr": {"max": -1e400}}})", rc::BadData, 0},
        {R"({"expiration": []})", rc::Ok, 1},
        {R"({"date": {"expr": {}}})", rc::Ok, 1},
        {R"({"date": {"expr": {"min": "2026-01-01", "max": "2026-01-01T00:00:00Z"}}})", rc::Ok, 1},
        {R"({"date": {"expr": {"min": "2026-01-01T00:00:01Z"}}})", rc::Ok, 0},
        {R"({"date": {"expr": {"max": "2026-01-01T01:00:00+02:00"}}})", rc::Ok, 0},
        {R"({"date": {"expr": {"max": "20260101T000000Z"}}})", rc::Ok, 1},
        {R"({"date": {"expr": {"max": "2026-01-01T10:00:00"}}})", rc::BadData, 0},
        {R"({"date": {"expr": {"after": "2026-01-01"}}})", rc::BadData, 0},
        {R"({"date": {"expr": {"in": ["2026-01-01"]}}})", rc::BadData, 0},
        {R"({"date": {"expr": {"min": 5}}})", rc::BadData, 0},
    });
    // The operand is converted before the operator's name is looked at.
    const OrnCode conversion = [] {
        // The code is taken from the parser itself, so the check below follows whatever
        // ParseCampaignDate returns for "x".
        std::uint64_t t = 0;
        return ParseCampaignDate(u"x", t);
    }();
    Eval(R"({"date": {"expr": {"after": "x"}}})", conversion);
}

TEST_F(ConstraintEvaluatorTest, ShowCountIntervalAndEvent)
{
    // These keys refuse bad operands with BadArgument, where the facts give BadData. A
    // repeat_count of 0 never lets the campaign show; -1 and 4294967295, the largest 32-bit value,
    // are both refused. Eval passes event 0 here, so a constraint on an event cannot match. An
    // unknown key is ignored and neither fails nor holds back the others.
    RunTable({
        {R"({"repeat_count": 0})", rc::Ok, 0},
        {R"({"repeat_count": 3})", rc::Ok, 1},
        {R"({"repeat_count": -1})", rc::BadArgument, 0},
        {R"({"repeat_count": 4294967295})", rc::BadArgument, 0},
        {R"({"repeat_count": 1e400})", rc::BadArgument, 0}, // read as 0 it held nothing back
        {R"({"repeat_count": -1e400})", rc::BadArgument, 0},
        {R"({"repeat_count": "3"})", rc::BadArgument, 0},
        {R"({"repeat_interval": 60})", rc::Ok, 1}, // never shown
        {R"({"event": "entitlement_change"})", rc::Ok, 0},
        {R"({"event": 1})", rc::BadArgument, 0},
        {R"({"disable_frequency_limit": "yes"})", rc::BadArgument, 0},
        {R"({"unknown_key": 1, "repeat_count": 0})", rc::Ok, 0},
        {R"({"unknown_key": 1})", rc::Ok, 1},
        {R"({})", rc::Ok, 1},
    });
    // repeat_count is the number of showings allowed: with 3, stored counts of 0 to 2 still let
    // the campaign show, and a count of 3 below does not.
    for (const char16_t* count : {u"0", u"1", u"2"}) {
        ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_count", count), rc::Ok);
        EXPECT_EQ(Eval(R"({"repeat_count": 3})", rc::Ok), 1u);
    }
    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_count", u"3"), rc::Ok);
    EXPECT_EQ(Eval(R"({"repeat_count": 3})", rc::Ok), 0u);

    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_time", u"2026-01-01T10:00:00Z"), rc::Ok);
    // kStartTime is midnight, so 600 minutes later is 10:00, the show_time just stored.
    const std::uint64_t ten = kStartTime + 600 * kMinute;
    // The interval counts as over once it is reached: 59 minutes after the last showing gives 0,
    // 60 minutes gives 1.
    clocks.now = ten + 59 * kMinute;
    EXPECT_EQ(Eval(R"({"repeat_interval": 60})", rc::Ok), 0u);
    clocks.now = ten + 60 * kMinute; // 11:00:00Z exactly
    EXPECT_EQ(Eval(R"({"repeat_interval": 60})", rc::Ok), 1u);
    // An unreadable show_time fails the evaluation; it is not taken for a campaign that was never
    // shown, which would give 1.
    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_time", u"yesterday"), rc::Ok);
    // Eval compares with one exact code, so the evaluator is called directly here, where any
    // failure will do.
    EXPECT_TRUE(OrnFailed([&] {
        const CQJsonValue v = Json(R"({"repeat_interval": 60})");
        std::uint32_t r = 0;
        std::uint64_t n = 0;
        std::uint8_t l = 0;
        return evaluator.Evaluate(u"c1", u"banner", CQJsonRef(&v), 0, false, r, n, l);
    }()));

    // A matching event gives 2 and not 1, so the caller can tell a campaign that answers the event
    // from one that merely holds. Another event name gives 0, and so does a repeat_count of 0
    // beside the matching event.
    EXPECT_EQ(Eval(R"({"event": "entitlement_change"})", rc::Ok, u"banner", 1), 2u);
    EXPECT_EQ(Eval(R"({"event": "other"})", rc::Ok, u"banner", 1), 0u);
    EXPECT_EQ(Eval(R"({"event": "entitlement_change", "repeat_count": 0})", rc::Ok, u"banner", 1), 0u);
}

// A list of selectors may nest; every key but "expiration" stops at the
// first element that does not match, so a later element that would fail is
// never read. "expiration" reads every element.
TEST_F(ConstraintEvaluatorTest, ListsOfSelectors)
{
    // The cookie rows use "word" as the element that fails when read, because "yes" is not a
    // number; whether they fail shows if the second element was reached.
    ASSERT_EQ(stateStore.SetValue(u"word", u"yes"), rc::Ok);
    // Wraps one matching selector in the given number of brackets: nested(2) gives [[{...}]].
    const auto nested = [](int depth) {
        return R"({"installed": )" + std::string(depth, '[') + R"({"product": "abc", "expr": {"is": true}})" +
               std::string(depth, ']') + "}";
    };
    // 64 levels are the most that are accepted. Both texts need names because Case keeps only the
    // pointer from c_str(), which must stay valid while the table runs.
    const std::string deepest = nested(64);
    const std::string tooDeep = nested(65);
    // In the first row -3 fails "min": 0, yet the list is read on and "xyz", which has no licence,
    // gives NotFound. The cookie rows show the other rule: "unset" reads 0, so "is": 1 stops the
    // list with 0, while "is": 0 goes on to "word" and fails. Inner lists need all their elements
    // too, so "q" makes the nested list give 0.
    RunTable({
        {R"({"expiration": [{"product": "abc", "expr": {"min": 0}}, {"product": "xyz", "expr": {}}]})",
         campaignrc::NotFound, 0},
        {R"({"expiration": [{"product": "abc", "expr": {"min": 0}}, {"product": "abc", "expr": {"max": 0}}]})",
         rc::Ok, 0},
        {R"({"cookie": [{"name": "unset", "expr": {"is": 1}}, {"name": "word", "expr": {}}]})", rc::Ok, 0},
        {R"({"cookie": [{"name": "unset", "expr": {"is": 0}}, {"name": "word", "expr": {}}]})", rc::BadData, 0},
        {R"({"device_count": [{"platform": "mac", "expr": {"min": 1}}, {"platform": 1, "expr": {}}]})", rc::Ok, 0},
        {R"({"build": [{"product": "a", "expr": {"is": 0}}, {"expr": {}}]})", rc::Absent, 0},
        {R"({"minutes_after_lic_type_change": [{"product": "none", "expr": {}}, {"product": 1, "expr": {}}]})",
         rc::Ok, 0},
        {R"({"installed": [[{"product": "abc", "expr": {"is": true}}], [[{"product": "q", "expr": {"is": true}}]]]})",
         rc::Ok, 0},
        {R"({"installed": [[{"product": "abc", "expr": {"is": true}}], [[{"product": "xyz", "expr": {}}]]]})",
         rc::Ok, 1},
        {deepest.c_str(), rc::Ok, 1},
        {tooDeep.c_str(), rc::BadData, 0},
    });
}

// A memo keeps what the constraints say, never a fact: the same
// constraints with the same memo follow the clock, the stored values and
// the campaign's own values from call to call.
TEST_F(ConstraintEvaluatorTest, AMemoFollowsEveryFactFromCallToCall)
{
    // Five kinds of constraint in one object, each resting on another source. The licence, "trial"
    // with -3 days, satisfies its two throughout, so each change of the result below comes from
    // the clock, the flag or the show count.
    const CQJsonValue value = Json(R"({"date": {"expr": {"min": "2026-01-01T01:00:00Z"}},
        "cookie": [{"name": "flag", "expr": {"in": [1, 2]}}],
        "license": {"product": "abc", "expr": {"not": "paid"}},
        "expiration": {"product": "abc", "expr": {"max": 0}},
        "repeat_count": 2})");
    CQConstraintEvaluator::Memo memo;
    // The same memo goes into every call, so from the second one on the constraints are already
    // known and only the facts can move the result.
    const auto eval = [&] { return EvalValue(value, rc::Ok, u"banner", 0, false, &memo); };
    ASSERT_EQ(stateStore.SetValue(u"flag", u"1"), rc::Ok);
    EXPECT_EQ(eval(), 0u); // before 01:00
    clocks.now = kStartTime + 60 * kMinute;
    // Now equals the "min" of 01:00, flag 1 is in the list and show_count is not stored yet, so
    // everything holds.
    EXPECT_EQ(eval(), 1u);
    ASSERT_EQ(stateStore.SetValue(u"flag", u"3"), rc::Ok);
    EXPECT_EQ(eval(), 0u);
    ASSERT_EQ(stateStore.SetValue(u"flag", u"2"), rc::Ok);
    EXPECT_EQ(eval(), 1u);
    // Two showings reach the repeat_count of 2; setting the count back to 1 lets the campaign show
    // again.
    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_count", u"2"), rc::Ok);
    EXPECT_EQ(eval(), 0u);
    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_count", u"1"), rc::Ok);
    EXPECT_EQ(eval(), 1u);
    // An operand that cannot be read keeps failing, at its place.
    const CQJsonValue bad = Json(R"({"date": {"expr": {"max": "2026-01-01T00:30:00Z", "min": "x"}}})");
    CQConstraintEvaluator::Memo badMemo;
    clocks.now = kStartTime + 60 * kMinute;
    // At 01:00 the "max" of 00:30 already fails, so the unreadable "min" is not reached and the
    // call succeeds with 0.
    EXPECT_EQ(EvalValue(bad, rc::Ok, u"banner", 0, false, &badMemo), 0u); // "max" does not hold first
    // At midnight "max" holds and "min" is reached, so the same memo must now give the failure: it
    // may not keep the earlier outcome as its answer.
    clocks.now = kStartTime;
    EXPECT_TRUE(OrnFailed([&] {
        std::uint32_t r = 0;
        std::uint64_t n = 0;
        std::uint8_t l = 0;
        return evaluator.Evaluate(u"c1", u"banner", CQJsonRef(&bad), 0, false, r, n, l, &badMemo);
    }()));
}

// Within a run the document's facts and the free values are read once:
// a change made meanwhile by someone else is seen from the next run on.
// The store's own writes are seen at once.
TEST_F(ConstraintEvaluatorTest, ARunReadsEachFactOnceAndSeesItsOwnWrites)
{
    const std::string trial = R"({"license": {"product": "abc", "expr": {"is": "trial"}}})";
    const std::string flagged = R"({"cookie": {"name": "flag", "expr": {"is": 1}}})";
    const std::string shownOnce = R"({"repeat_count": 1})";
    ASSERT_EQ(stateStore.SetValue(u"flag", u"1"), rc::Ok);
    // A second store made from the same owner and loader, so it reaches the same stored values but
    // does not share what stateStore remembers. It plays the someone else.
    CQCampaignStateStore other(&owner, loader, nullptr);

    facts.BeginRun();
    stateStore.BeginRun();
    // These first evaluations make the run remember the licence type, the flag and the missing
    // show count, so they must come before the outside changes.
    EXPECT_EQ(Eval(trial, rc::Ok), 1u);
    EXPECT_EQ(Eval(flagged, rc::Ok), 1u);
    EXPECT_EQ(Eval(shownOnce, rc::Ok), 1u);
    storage.Set({Licence("abc", "licType", "paid")});
    ASSERT_EQ(other.SetValue(u"flag", u"2"), rc::Ok);
    // The licence is "paid" and the flag 2 by now, yet the run keeps answering with "trial" and 1,
    // so that all campaigns of one run are judged by the same facts.
    EXPECT_EQ(Eval(trial, rc::Ok), 1u);
    EXPECT_EQ(Eval(flagged, rc::Ok), 1u);
    // Written through the store that is in the run, so the count of 1 reaches the limit of 1 at
    // once.
    ASSERT_EQ(stateStore.SetCampaignValue(u"c1", u"show_count", u"1"), rc::Ok);
    EXPECT_EQ(Eval(shownOnce, rc::Ok), 0u);
    ASSERT_EQ(stateStore.SetValue(u"flag", u"1"), rc::Ok);
    EXPECT_EQ(Eval(flagged, rc::Ok), 1u);
    // Written after the store's own flag of 1 and still inside the run; it is what the evaluation
    // after EndRun has to find.
    ASSERT_EQ(other.SetValue(u"flag", u"3"), rc::Ok);
    stateStore.EndRun();
    facts.EndRun();

    // The flag is now 3 and not 1, and the show count written inside the run was really stored, so
    // both give 0.
    EXPECT_EQ(Eval(flagged, rc::Ok), 0u);
    EXPECT_EQ(Eval(shownOnce, rc::Ok), 0u);
    std::u16string type;
    // Asks the provider directly: the change made during the run is visible once the run has
    // ended.
    ASSERT_EQ(facts.GetLicenseType(u"abc", type), rc::Ok);
    EXPECT_EQ(type, u"paid");
}

TEST_F(ConstraintEvaluatorTest, FrequencyLimit)
{
    // value and query are what the fake framework answers with, its limit value and its return
    // code; limited is the flag Evaluate must report.
    struct FrequencyCase {
        const char* constraints;
        const char16_t* target;
        bool exempt;
        std::uint32_t value;
        FwCode query;
        std::uint32_t result;
        std::uint8_t limited;
    };
    // "toaster" and "popup" are limited without being asked, "banner" is not, and
    // disable_frequency_limit overrides this both ways. A limit value of 3 holds a limited target
    // back, 0 lets it through. An exempt call passes in spite of the 3 and still reports limited
    // as 1. DisplayRefused gives 0 even to an exempt call, while the evaluation itself returns Ok.
    const FrequencyCase cases[] = {
        {"{}", u"toaster", false, 3, 0, 0, 1},
        {"{}", u"toaster", true, 3, 0, 1, 1},
        {"{}", u"popup", false, 0, 0, 1, 1},
        {"{}", u"popup", true, 0, campaignrc::DisplayRefused, 0, 1},
        {"{}", u"banner", false, 3, 0, 1, 0},
        {R"({"disable_frequency_limit": false})", u"banner", false, 3, 0, 0, 1},
        {R"({"disable_frequency_limit": true})", u"toaster", false, 3, 0, 1, 0},
    };
    for (const FrequencyCase& c : cases) {
        SCOPED_TRACE(std::string(c.constraints) + " " + Narrow16(c.target));
        framework->limitValue = c.value;
        framework->queryCode = c.query;
        EXPECT_EQ(Eval(c.constraints, rc::Ok, c.target, 0, c.exempt), c.result);
        EXPECT_EQ(lastLimited, c.limited);
    }
    // Unlike DisplayRefused, which became a result of 0, this code is handed back as the status of
    // the evaluation.
    framework->queryCode = campaignrc::DisplayDeferred;
    Eval("{}", campaignrc::DisplayDeferred, u"toaster");
}

} // namespace
