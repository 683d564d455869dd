/*
 * Tests the campaign engine from the stored campaigns document to the published list. A test
 * writes a document, runs an evaluation on its own thread and reads back the ids in the storage;
 * notices, armed timers and the admitted set show the side effects. Two random tests compare the
 * engine with a simple quadratic selection written out in the test. The rest cover events, the
 * on/off gate, run bounds, shown records and the request handlers. Runs may also be started by
 * change notices, so notice counts are checked as lower bounds where such runs can occur.
 */
#include "campaigns/CQCampaignEngine.h"

#include "messaging/HostMessageIds.h"
#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

namespace {

using namespace camptest;

// Copies by pointer range, so the text needs no terminator and its length comes from the view.
OrnCode Set(OrnWideString& target, std::u16string_view text)
{
    return target.AssignRange(text.data(), text.data() + text.size());
}

// Short names for what the tests repeat: write a document, run, and read the results. The
// fixture's base class supplies the engine and the test doubles around it.
class CampaignEngineTest : public CampaignEngineFixture {
protected:
    void Document(const std::string& text) { WriteCampaignsDocument(machine.Root(), text); }

    std::vector<std::string> Run()
    {
        // Run returns a value, and gtest's ASSERT macros work only in functions returning void, so
        // a failed evaluation is recorded here and the published list is still returned.
        EXPECT_EQ(engine->EvaluateNow(), rc::Ok);
        return storage.Published();
    }

    std::size_t Ready()
    {
        // Notices can also be posted by runs on other threads, so the list is counted under its
        // lock. The count covers the whole test so far; callers compare it with an earlier
        // reading.
        std::lock_guard<std::mutex> guard(endpoint->lock);
        return static_cast<std::size_t>(std::count(endpoint->notifications.begin(), endpoint->notifications.end(),
                                                   static_cast<std::uint32_t>(QevMsgCampaignsReady)));
    }

    std::int32_t LastArmed()
    {
        // Gives the latest delay in milliseconds, or -1 when no timer was ever armed, which no
        // expected delay equals.
        const auto armed = factory.timers.Armed();
        return armed.empty() ? -1 : armed.back();
    }
};

// Campaign documents written by Python's json module; each scenario's
// published campaign ids (the document keeps them in key order).
TEST_F(CampaignEngineTest, SelectionScenariosFromPythonDocuments)
{
    // Each scenario becomes one line of JSON, as json.dumps breaks no lines by default, so getline
    // below yields one document per scenario. A campaign made without a priority has no group at
    // all, which exercises the default: it loses to 501 in the third scenario.
    const ToolResult py = RunPython(R"(
import json
def c(id, target, prio=None, targets=None, constraints=None, app='qev', **extra):
    d = {'id': id, 'application': app, 'target': dict({'name': target}, **extra), 'constraints': constraints or {}}
    if prio is not None:
        d['group'] = {'priority': prio, 'targets': targets or []}
    return d
scenarios = [
  [c('a', 'banner', 500), c('b', 'banner', 500)],
  [c('a', 'banner', 400), c('b', 'banner', 600)],
  [c('a', 'banner'), c('b', 'banner', 501)],
  [c('w', 'hero', 700, ['panel']), c('p', 'panel', 600)],
  [c('w', 'hero', 700, ['panel']), c('p', 'panel', 700)],
  [c('w', 'hero', 700, ['panel']), c('p', 'panel', 800)],
  [c('w', 'hero', 700, ['panel']), c('p', 'panel', 600), c('q', 'card', 600)],
  [c('a', 'banner', constraints={'repeat_count': 0})],
  [c('x', 'banner', app='other'), c('y', 'banner', app='Qev')],
  [c('bad', 'banner', 900, width=300), c('good', 'banner', 100)],
  [c('bad', 'banner', 900, constraints={'repeat_count': 'x'}), c('good', 'banner', 100)],
  [c('a', 'banner', constraints={'no_such_key': 1})],
  [c('a', 'banner', constraints={'disable_frequency_limit': False})],
  [c('a', 'banner'), c('a', 'card')],
  [c('', 'banner', 900), c('good', 'banner', 100)],
  [],
]
for s in scenarios:
    sys.stdout.write((json.dumps({'version': '1', 'campaigns': s}) + '\n').encode())
)");
    ASSERT_EQ(py.exitCode, 0);
    // Matched to the scenarios by position. The three hero and panel cases show that a listed name
    // is suppressed only at a strictly lower priority: with w at 700, p is dropped at 600 but
    // stays at 700 and 800. An application of "Qev" does not match "qev", and a campaign with a
    // bad field is skipped without spoiling its neighbours.
    const std::vector<std::vector<std::string>> expected = {
        {"a"},      {"b"},      {"b"},      {"w"},      {"p", "w"}, {"p", "w"}, {"q", "w"}, {},
        {},         {"good"},   {"good"},   {"a"},      {"a"},      {"a"},      {"good"},   {},
    };
    std::istringstream lines(std::string(py.out.begin(), py.out.end()));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        ASSERT_LT(index, expected.size());
        Document(line);
        // Taken after the document is written, so a notice from an earlier scenario cannot satisfy
        // the check below.
        const std::size_t before = Ready();
        EXPECT_EQ(Run(), expected[index]);
        EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
        // A list with campaigns goes out with a notice (runs started by the
        // document's own change notice may add more; an empty list's lack
        // of notice is shown where no such run exists).
        if (!expected[index].empty()) {
            EXPECT_GT(Ready(), before);
        }
        ++index;
    }
    // Catches a script that printed fewer lines than expected, which the loop alone would let
    // pass.
    EXPECT_EQ(index, expected.size());
}

TEST_F(CampaignEngineTest, WinnersAreOrderedByPriorityWithFrequencyLimitedFirstOnTies)
{
    auto winner = [](const char16_t* id, std::uint32_t priority) {
        CQCampaignWinner w;
        w.campaignId = id;
        w.priority = priority;
        w.result = Json(std::string("{\"id\": \"") + Narrow16(id) + "\"}");
        return w;
    };
    // Winners are handed over directly, in two maps, so only the ordering is tested here. The key
    // order differs from the priority order: "a-banner" has the lowest priority and must come out
    // last.
    CQCampaignWinnerMap others;
    others.emplace(u"a-banner", winner(u"low", 100));
    others.emplace(u"b-card", winner(u"tie", 500));
    others.emplace(u"c-hero", winner(u"high", 900));
    CQCampaignWinnerMap limited;
    limited.emplace(u"toaster", winner(u"toast", 500));
    CQJsonValue out;
    ASSERT_EQ(engine->SelectWinners(out, others, limited), rc::Ok);
    std::vector<std::u16string> order;
    for (const CQJsonValue& item : out.Items()) {
        order.push_back(JsonObjectFind(&item.Members(), u"id")->second.Text());
    }
    // At priority 500 both "toast" and "tie" compete, and the one from the limited map goes first.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"high", u"toast", u"tie", u"low"}));
    // Selection itself asks for the admission, so the published limited winner is in the admitted
    // set afterwards without a full run.
    EXPECT_TRUE(engine->IsAdmittedForTesting(u"toast"));
}

// Selection walks the winners once, keeping what the published ones
// suppress by name; compared here with the plain walk that checks every
// later candidate against each published winner, over random winners with
// many ties and group lists.
TEST_F(CampaignEngineTest, SelectionMatchesTheWalkOverEveryLaterCandidate)
{
    // A fixed seed makes the generator give the same sequence on each run, so a failing round can
    // be repeated.
    std::mt19937 random(36);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int targets = 1 + static_cast<int>(random() % 60);
        auto name = [&](std::uint32_t n) { return u"t" + Wide(std::to_string(n % targets)); };
        CQCampaignWinnerMap others;
        std::vector<std::u16string> texts; // keep the listed names alive
        // At most four names are added per target, its own and up to three listed, so room for
        // eight means the vector never reallocates. The strings therefore stay at the addresses
        // passed to Insert; short strings keep their characters inside the object and would move
        // with it.
        texts.reserve(targets * 8);
        for (int t = 0; t < targets; ++t) {
            // About a quarter of the names get no winner, so group lists also name targets that
            // are absent from the map.
            if (random() % 4 == 0) {
                continue;
            }
            CQCampaignWinner w;
            w.campaignId = u"c" + Wide(std::to_string(t));
            // Only six levels, 0 to 500, for up to 60 winners, which makes ties frequent.
            w.priority = 100 * (random() % 6);
            w.result = Json("{\"id\": \"c" + std::to_string(t) + "\"}");
            const std::u16string own = name(static_cast<std::uint32_t>(t));
            texts.push_back(own);
            // The first insert of a name must give exactly Ok; the listed names below may repeat
            // it, so for them any success code will do.
            ASSERT_EQ(w.suppressedTargets.Insert(texts.back()), rc::Ok);
            for (std::uint32_t k = random() % 4; k > 0; --k) {
                texts.push_back(name(random()));
                ASSERT_TRUE(OrnSucceeded(w.suppressedTargets.Insert(texts.back()))); // a name twice is fine
            }
            others.emplace(own, std::move(w));
        }
        // The plain walk: highest priority first, ties in key order; each
        // published winner suppresses the later ones of its name and the
        // lower ones of the names it lists.
        std::vector<const std::pair<const std::u16string, CQCampaignWinner>*> order;
        for (const auto& entry : others) {
            order.push_back(&entry);
        }
        // The sort must be stable: entries were collected in key order, and that order has to
        // survive among equal priorities.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto* a, const auto* b) { return a->second.priority > b->second.priority; });
        std::vector<bool> suppressed(order.size(), false);
        std::vector<std::u16string> expected;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // A suppressed winner suppresses nothing itself. If A drops B and B lists C, C is
            // still published unless another published winner drops it.
            if (suppressed[i]) {
                continue;
            }
            const CQCampaignWinner& winner = order[i]->second;
            expected.push_back(winner.campaignId);
            for (std::size_t j = i + 1; j < order.size(); ++j) {
                // Marks are only ever added, so an earlier suppression is kept. The strict
                // comparison matters for ties: a winner at 500 drops a listed name at 400 but not
                // one at 500.
                suppressed[j] = suppressed[j] || order[j]->first == order[i]->first ||
                                (winner.suppressedTargets.Contains(order[j]->first) &&
                                 order[j]->second.priority < winner.priority);
            }
        }
        CQJsonValue out;
        ASSERT_EQ(engine->SelectWinners(out, others, CQCampaignWinnerMap{}), rc::Ok);
        std::vector<std::u16string> got;
        for (const CQJsonValue& item : out.Items()) {
            got.push_back(JsonObjectFind(&item.Members(), u"id")->second.Text());
        }
        // Compares the sequence, not just the set, since SelectWinners returns its items in walk
        // order.
        EXPECT_EQ(got, expected);
    }
}

// A whole run over random documents (many campaigns per target name, ties,
// campaigns that do not match, group lists) publishes what the plain
// reading gives: per target name the first matching campaign of the
// highest priority, then the walk over every later candidate. Runs over the
// same document publish the same list and apply nothing to the document;
// a list that someone else changed in between is written back.
TEST_F(CampaignEngineTest, RunsMatchThePlainReadingAndRepeatWithoutWriting)
{
    std::mt19937 random(12);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const int targets = 2 + static_cast<int>(random() % 40);
        struct Campaign {
            std::string id;
            int target;
            std::uint32_t priority;
            bool matches;
            std::vector<int> listed;
        };
        // Three campaigns per target on average, so most names have several candidates and some
        // may have none.
        std::vector<Campaign> campaigns(static_cast<std::size_t>(targets * 3));
        std::string text = R"({"version": "1", "campaigns": [)";
        for (std::size_t i = 0; i < campaigns.size(); ++i) {
            Campaign& c = campaigns[i];
            // The round is part of the id, so a campaign left over from an earlier round's list
            // cannot pass for one of this round.
            c.id = "r" + std::to_string(round) + "c" + std::to_string(i);
            c.target = static_cast<int>(random() % targets);
            c.priority = 100 * (random() % 5);
            // About one in five does not match; it is written below with a repeat count of 0,
            // which keeps a campaign from being shown.
            c.matches = random() % 5 != 0;
            std::string listed;
            for (std::uint32_t k = random() % 3; k > 0; --k) {
                c.listed.push_back(static_cast<int>(random() % targets));
                listed += (listed.empty() ? "\"t" : ", \"t") + std::to_string(c.listed.back()) + "\"";
            }
            text += (i == 0 ? "" : ", ") + std::string(R"({"id": ")") + c.id +
                    R"(", "application": "qev", "target": {"name": "t)" + std::to_string(c.target) +
                    R"(", "title": "T"}, "actions": [{"id": "open", "label": "Open"}], "constraints": )" +
                    (c.matches ? "{}" : R"({"repeat_count": 0})") + R"(, "group": {"priority": )" +
                    std::to_string(c.priority) + R"(, "targets": [)" + listed + "]}}";
        }
        Document(text + "]}");
        // The plain reading.
        std::map<int, const Campaign*> leaders;
        for (const Campaign& c : campaigns) {
            const auto it = leaders.find(c.target);
            // The strict comparison keeps the first campaign in document order on a tie: with
            // matching priorities 200, 300, 300 the second one leads.
            if (c.matches && (it == leaders.end() || c.priority > it->second->priority)) {
                leaders[c.target] = &c;
            }
        }
        std::vector<const Campaign*> order;
        for (const auto& [target, c] : leaders) {
            order.push_back(c);
        }
        // Ties in the key order of the names ("t10" before "t2").
        std::stable_sort(order.begin(), order.end(), [](const Campaign* a, const Campaign* b) {
            return "t" + std::to_string(a->target) < "t" + std::to_string(b->target);
        });
        // The second stable sort puts priority above the name order set by the first, which
        // remains as the tie-break.
        std::stable_sort(order.begin(), order.end(),
                         [](const Campaign* a, const Campaign* b) { return a->priority > b->priority; });
        std::vector<bool> suppressed(order.size(), false);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (suppressed[i]) {
                continue;
            }
            expected.push_back(order[i]->id);
            const std::vector<int>& listed = order[i]->listed;
            for (std::size_t j = i + 1; j < order.size(); ++j) {
                // Names need no comparison here, unlike in the walk above, because the map already
                // holds one leader per target.
                suppressed[j] = suppressed[j] ||
                                (std::find(listed.begin(), listed.end(), order[j]->target) != listed.end() &&
                                 order[j]->priority < order[i]->priority);
            }
        }
        std::sort(expected.begin(), expected.end()); // the document keeps them by id
        EXPECT_EQ(Run(), expected);
        // Taken after the first run, so the second run over the same document must leave the count
        // of applied changes as it is.
        const int applied = storage.applied.load();
        const std::size_t ready = Ready();
        // Repeating without a write still sends a notice, which the lower bound on Ready below
        // checks for a list that is not empty.
        EXPECT_EQ(Run(), expected);
        EXPECT_EQ(storage.applied.load(), applied);
        // The framework's notice of the new document may start one more run.
        EXPECT_GE(Ready(), ready + (expected.empty() ? 0 : 1));
        if (!expected.empty()) {
            // Two kinds of foreign change: a field of a published campaign is altered and an
            // unknown campaign is added. The next run has to undo both.
            storage.Set({"qev/devices/local/local_data/local_data/ocm/ocm/campaigns/" + expected[0] +
                         "/target/target/title/U"});
            storage.Set({"qev/devices/local/local_data/local_data/ocm/ocm/campaigns/stray/id/stray"});
            EXPECT_EQ(Run(), expected);
            // The ids alone would not show the altered title, so the field is read as well; "T" is
            // what the document gives.
            EXPECT_EQ(storage.OcmScalar({u"campaigns", Wide(expected[0]), u"target", u"target", u"title"}), "T");
        }
    }
}

// Two frequency-limited winners in one run: the framework admits the first
// and refuses the second, which is left out and suppresses nothing.
TEST_F(CampaignEngineTest, ARefusedDisplayIsNotPublishedAndSuppressesNothing)
{
    Document(R"({"campaigns": [
        {"id": "t", "application": "qev", "target": {"name": "toaster"}, "constraints": {}, "group": {"priority": 900, "targets": []}},
        {"id": "p", "application": "qev", "target": {"name": "popup"}, "constraints": {}, "group": {"priority": 800, "targets": ["card"]}},
        {"id": "c", "application": "qev", "target": {"name": "card"}, "constraints": {}, "group": {"priority": 100, "targets": []}}]})");
    // The toaster at 900 is admitted first and the popup at 800 is refused. Had the popup been
    // published, it would have dropped the card, which it lists and which stands at 100; the
    // card's presence shows that a refused winner has no effect on the others.
    EXPECT_EQ(Run(), (std::vector<std::string>{"c", "t"}));
    EXPECT_TRUE(engine->IsAdmittedForTesting(u"t"));
    EXPECT_FALSE(engine->IsAdmittedForTesting(u"p"));
    // Admitted stays published without asking again; a campaign that stops
    // matching leaves the admitted set.
    EXPECT_EQ(Run(), (std::vector<std::string>{"c", "t"}));
    // A repeat count of 0 makes the same campaign stop matching, which must also remove it from
    // the admitted set.
    Document(R"({"campaigns": [{"id": "t", "application": "qev", "target": {"name": "toaster"}, "constraints": {"repeat_count": 0}}]})");
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_FALSE(engine->IsAdmittedForTesting(u"t"));
}

TEST_F(CampaignEngineTest, AnEventMatchStaysWithTheCampaignUntilItStopsMatching)
{
    const std::string sticky = R"({"campaigns": [{"id": "e", "application": "qev", "target": {"name": "banner"},
                                   "constraints": {"event": "entitlement_change"}}]})";
    Document(sticky);
    EXPECT_EQ(Run(), std::vector<std::string>{});
    // The second argument is the length of the name in units, 18 here. The event is evaluated
    // within the call, so the list is read next without another run.
    engine->OnAccountEvent(u"entitlement_change", 18);
    EXPECT_EQ(storage.Published(), std::vector<std::string>{"e"});
    std::uint32_t event = 0;
    ASSERT_TRUE(engine->StickyEventForTesting(u"e", event));
    EXPECT_EQ(event, 1u);
    // A later run without event still evaluates the campaign with event 1.
    EXPECT_EQ(Run(), std::vector<std::string>{"e"});
    // The event condition is unchanged but the repeat count now rules the campaign out, and that
    // failed match is what makes the engine forget the event.
    Document(R"({"campaigns": [{"id": "e", "application": "qev", "target": {"name": "banner"},
                "constraints": {"event": "entitlement_change", "repeat_count": 0}}]})");
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_FALSE(engine->StickyEventForTesting(u"e", event));
    // With the first document back the campaign still does not match: the earlier event is gone
    // and a new one would be needed.
    Document(sticky);
    EXPECT_EQ(Run(), std::vector<std::string>{});
    // Other names, and the name with one more unit, are ignored.
    engine->OnAccountEvent(u"entitlement_changes", 19);
    engine->OnAccountEvent(u"other", 5);
    EXPECT_EQ(engine->QueuedEventsForTesting(), 0u);
    EXPECT_EQ(Run(), std::vector<std::string>{});
}

TEST_F(CampaignEngineTest, TheGateHoldsEventsAndPublishesAnEmptyList)
{
    Document(R"({"campaigns": [{"id": "e", "application": "qev", "target": {"name": "banner"},
                "constraints": {"event": "entitlement_change"}}, {"id": "b", "application": "qev", "target": {"name": "card"}, "constraints": {}}]})");
    ASSERT_EQ(engine->Start(), rc::Ok);
    // Only "b" is published, since "e" waits for an event that has not come yet.
    EXPECT_EQ(Run(), std::vector<std::string>{"b"});
    // Switching off publishes the empty list within the call; no run is needed to clear what was
    // shown.
    ASSERT_EQ(host->state->Switch(false), rc::Ok);
    EXPECT_EQ(storage.Published(), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) {
        // While the gate is closed equal events are queued one by one, not merged, hence the count
        // of 3.
        engine->OnAccountEvent(u"entitlement_change", 18);
    }
    EXPECT_EQ(engine->QueuedEventsForTesting(), 3u);
    // Paused: the run arms nothing.
    const std::size_t armed = factory.timers.Armed().size();
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(factory.timers.Armed().size(), armed);
    // Opening the gate works off the queue and publishes at once: "e" now appears because a held
    // event reached it. The timer is armed again too, as the larger count below shows.
    ASSERT_EQ(host->state->Switch(true), rc::Ok);
    EXPECT_EQ(engine->QueuedEventsForTesting(), 0u);
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"b", "e"}));
    EXPECT_GT(factory.timers.Armed().size(), armed);
    EXPECT_EQ(engine->Stop(), rc::Ok);
}

TEST_F(CampaignEngineTest, TheNextRunIsArmedByTheIntervalValue)
{
    ASSERT_EQ(engine->Start(), rc::Ok);
    Document("{}");
    // One stored interval text and the delay expected from it, in milliseconds.
    struct Case {
        const char16_t* interval; // null: absent
        std::int32_t ms;
    };
    // The value is in minutes: 30 gives 30 * 60000 = 1800000. Absent, zero and unreadable values
    // fall back to 10 minutes. "030" is read as decimal, since octal would give 24 minutes, while
    // "0x1E" is read as hexadecimal 30. For 40000 the product 2400000000 exceeds a signed 32-bit
    // integer, so the delay stops at 2147483647.
    const Case cases[] = {{nullptr, 600000}, {u"0", 600000}, {u"abc", 600000}, {u"30", 1800000},
                          {u"030", 1800000}, {u"0x1E", 1800000}, {u"40000", 2147483647}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval == nullptr ? "absent" : Narrow16(c.interval));
        if (c.interval == nullptr) {
            // Never set here: deleting it may report it absent.
            const OrnCode deleted = engine->DeleteStateValue(u"interval");
            EXPECT_TRUE(OrnSucceeded(deleted) || campaignrc::IsAbsence(deleted)) << deleted;
        } else {
            ASSERT_EQ(engine->SetStateValue(u"interval", c.interval), rc::Ok);
        }
        Run();
        // Each run arms the timer anew, so the last delay belongs to the interval just set.
        EXPECT_EQ(LastArmed(), c.ms);
    }
    EXPECT_EQ(engine->Stop(), rc::Ok);
}

TEST_F(CampaignEngineTest, DocumentsThatPublishNothing)
{
    // No document: version 1 and an empty list.
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
    EXPECT_EQ(Ready(), 0u);
    // This document has no version field and is still accepted, unlike the one below that names
    // version 2.
    Document(R"({"campaigns": [{"id": "a", "application": "qev", "target": {"name": "banner"}, "constraints": {}}]})");
    EXPECT_EQ(Run(), std::vector<std::string>{"a"});
    // Another version publishes nothing: the last list stays.
    for (const char* text : {R"({"version": "2", "campaigns": []})", "[1, 2]", "{not json"}) {
        SCOPED_TRACE(text);
        Document(text);
        EXPECT_EQ(Run(), std::vector<std::string>{"a"});
    }
}

// A document of more campaigns than a run may evaluate, or whose winners
// make a list larger than a run may publish, publishes nothing: the list
// published before stays.
TEST_F(CampaignEngineTest, ARunBeyondItsBoundsKeepsThePublishedList)
{
    // The title length is adjustable so that a single campaign can take up a chosen share of the
    // published size.
    auto campaign = [](const std::string& id, const std::string& target, const std::string& app = "qev",
                       std::size_t title = 0) {
        return R"({"id": ")" + id + R"(", "application": ")" + app + R"(", "target": {"name": ")" + target +
               R"(", "title": ")" + std::string(title, 'x') + R"("}, "constraints": {}})";
    };
    auto document = [](const std::vector<std::string>& campaigns) {
        std::string text = R"({"campaigns": [)";
        for (std::size_t i = 0; i < campaigns.size(); ++i) {
            text += (i == 0 ? "" : ",") + campaigns[i];
        }
        return text + "]}";
    };
    Document(document({campaign("a", "banner")}));
    ASSERT_EQ(Run(), std::vector<std::string>{"a"});

    // Other products' campaigns do not count.
    std::vector<std::string> many;
    // Exactly the permitted number of campaigns for this product. All share one target and the
    // same default priority, so the first, c0, wins.
    for (std::size_t i = 0; i < CQCampaignParser::kMaxCampaigns; ++i) {
        many.push_back(campaign("c" + std::to_string(i), "card"));
    }
    many.push_back(campaign("other", "card", "other"));
    Document(document(many));
    EXPECT_EQ(Run(), std::vector<std::string>{"c0"});
    // Placed in front so that the two outcomes differ: if the run were evaluated, this campaign
    // would win the tie by document order, while a refused run leaves c0.
    many.insert(many.begin(), campaign("one-too-many", "card")); // it would win "card"
    Document(document(many));
    EXPECT_EQ(Run(), std::vector<std::string>{"c0"});

    // Two titles of a third each leave room for the rest of the list. Three come within two units
    // of the bound, as the division drops at most 2, and the ids, names and keys push the list
    // past it.
    const std::size_t third = CQCampaignEngine::kMaxPublishedUnits / 3;
    Document(document({campaign("a", "banner"), campaign("l1", "card", "qev", third),
                       campaign("l2", "hero", "qev", third)}));
    EXPECT_EQ(Run(), (std::vector<std::string>{"a", "l1", "l2"}));
    Document(document({campaign("a", "banner"), campaign("l1", "card", "qev", third),
                       campaign("l2", "hero", "qev", third), campaign("l3", "panel", "qev", third)}));
    // The small campaign "a" and the two that fitted before are not published anew without l3: the
    // run as a whole is refused and the former list stays.
    EXPECT_EQ(Run(), (std::vector<std::string>{"a", "l1", "l2"}));
}

TEST_F(CampaignEngineTest, RecordShownCountsAndStampsTheCampaign)
{
    // The clock counts units of 100 ns, so 5 * 10000000 is five seconds; 600 minutes are ten
    // hours, giving 10:00:05.
    factory.now = kStartTime + 600 * kMinute + 5 * 10000000ull; // 10:00:05Z
    ASSERT_EQ(engine->RecordShown(u"c1"), rc::Ok);
    ASSERT_EQ(engine->RecordShown(u"c1"), rc::Ok);
    CountingListener owner;
    // A second store over the same loader reads what the engine wrote, so the values are checked
    // in the shared data and not in the engine's memory.
    CQCampaignStateStore reader(&owner, loader, nullptr);
    std::u16string value;
    ASSERT_EQ(reader.GetCampaignValue(u"c1", u"show_count", value), rc::Ok);
    EXPECT_EQ(value, u"2");
    ASSERT_EQ(reader.GetCampaignValue(u"c1", u"show_time", value), rc::Ok);
    EXPECT_EQ(value, u"2026-01-01T10:00:05Z");
    // A count that is not a number makes RecordShown fail, and the check below shows that no show
    // time is left behind by the failed call.
    ASSERT_EQ(reader.SetCampaignValue(u"c2", u"show_count", u"x"), rc::Ok);
    EXPECT_TRUE(OrnFailed(engine->RecordShown(u"c2")));
    ASSERT_EQ(reader.GetCampaignValue(u"c2", u"show_time", value) , campaignrc::NoSuchValue);
}

TEST_F(CampaignEngineTest, RequestsRoundTripAndMirrorTheFreeValues)
{
    // A result of 0 means the fixture's engine is really gone, so the new one, which has not been
    // initialised, is alone on the endpoint.
    EXPECT_EQ(engine->Release(), 0u);
    engine = new CQCampaignEngine(loader, nullptr, endpoint, &storage, host, &factory);
    // Start before Init is refused and must not leave a handler registered.
    EXPECT_EQ(engine->Start(), campaignrc::NotInitialised);
    EXPECT_EQ(endpoint->Handler(QevMsgEvaluateCampaigns), nullptr);
    const int timers = factory.timersMade.load();
    ASSERT_EQ(engine->Init(), rc::Ok);
    ASSERT_EQ(engine->Init(), rc::Ok);
    EXPECT_EQ(factory.timersMade.load(), timers + 1); // the parts are made once
    ASSERT_EQ(engine->Start(), rc::Ok);
    // The first run is armed 5 s ahead.
    EXPECT_EQ(factory.timers.Armed().front(), 5000);
    for (const std::uint32_t id : {12422u, 12423u, 12424u, 12425u}) {
        ASSERT_NE(endpoint->Handler(id), nullptr) << id;
    }
    const GUID sender{};
    CQMsgPayloadEmpty reply;
    CQMsgPayloadStringPair pair;
    // A name with a quote, spaces and semicolons has to be kept as one literal key: it is stored,
    // mirrored into the document and later removed under exactly this text.
    ASSERT_EQ(Set(pair.first, u"x'; DROP TABLE vals; --"), rc::Ok);
    ASSERT_EQ(Set(pair.second, u"1"), rc::Ok);
    EXPECT_EQ(endpoint->Handler(12425)->OnSetCampaignStateValueRequest(pair, sender, reply), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"x'; DROP TABLE vals; --"}), "1");

    CQMsgPayloadString name;
    ASSERT_EQ(Set(name.text, u"missing"), rc::Ok);
    // This handler removes the named value: an unknown name is reported as absent, and a known one
    // disappears from the mirrored document as well.
    EXPECT_EQ(endpoint->Handler(12424)->OnSetCampaignStateTextRequest(name, sender, reply), campaignrc::NoSuchValue);
    ASSERT_EQ(Set(name.text, u"x'; DROP TABLE vals; --"), rc::Ok);
    EXPECT_EQ(endpoint->Handler(12424)->OnSetCampaignStateTextRequest(name, sender, reply), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"x'; DROP TABLE vals; --"}), "<none>");

    ASSERT_EQ(Set(name.text, u"c9"), rc::Ok);
    EXPECT_EQ(endpoint->Handler(12422)->OnCampaignShownRequest(name, sender, reply), rc::Ok);
    CQMsgPayloadEmpty empty;
    EXPECT_EQ(endpoint->Handler(12423)->OnEvaluateCampaignsRequest(empty, sender, reply), rc::Ok);

    ASSERT_EQ(engine->Stop(), rc::Ok);
    // Stop takes the handlers off the endpoint, so later requests find none.
    EXPECT_EQ(endpoint->Handler(12423), nullptr);
    // After Stop a late report changes nothing.
    EXPECT_EQ(engine->RecordShown(u"late"), rc::Ok);
    CountingListener owner;
    CQCampaignStateStore reader(&owner, loader, nullptr);
    std::u16string value;
    EXPECT_TRUE(campaignrc::IsAbsence(reader.GetCampaignValue(u"late", u"show_count", value)));
    // The shown request sent before Stop did reach the store, so "c9" stands at 1.
    ASSERT_EQ(reader.GetCampaignValue(u"c9", u"show_count", value), rc::Ok);
    EXPECT_EQ(value, u"1");
}

TEST_F(CampaignEngineTest, InitPublishesTheEmptyListWithoutNotice)
{
    // The fixture has only initialised the engine here; no run has taken place, so the version
    // comes from Init itself.
    EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"id"}), "<none>");
    EXPECT_EQ(Ready(), 0u);
    // Without a storage the constructor can only record the error; Init then returns the same
    // code. The object is reference counted, so it is given up with Release and not deleted.
    CQCampaignEngine* broken = new CQCampaignEngine(loader, nullptr, endpoint, nullptr, host, &factory);
    EXPECT_EQ(broken->ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(broken->Init(), rc::BadArgument);
    broken->Release();
}

} // namespace
