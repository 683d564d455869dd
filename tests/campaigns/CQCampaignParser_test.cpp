/*
 * Feeds the campaign parser small JSON texts and compares codes and outputs. At document level,
 * ParseDocument and TakeDocument must agree on code, version and the filtered campaign list. At
 * campaign level, ParseCampaign splits one entry into id, target, actions, constraints, priority
 * and target names, and tells missing members, wrong types and values that cannot be stored apart
 * by its code. Within a test one parser serves every call, so an earlier refusal must not disturb
 * a later parse.
 */
#include "campaigns/CQCampaignParser.h"

#include "document/JsonText.h"
#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

namespace {

using camptest::Json;
using camptest::Narrow16;

// An item without a text id becomes "?", so it still takes its place in the list and shows up in a
// comparison.
std::vector<std::string> Ids(const CQJsonValue& list)
{
    std::vector<std::string> ids;
    for (const CQJsonValue& item : list.Items()) {
        const CQJsonMemberEntry* id = JsonObjectFind(&item.Members(), u"id");
        ids.push_back(id != nullptr && id->second.Type() == kJsonString ? Narrow16(id->second.Text()) : "?");
    }
    return ids;
}

// Writes out the whole value, so two lists can be compared in every member and not just by id.
std::string Text(const CQJsonValue& value)
{
    std::u16string text;
    EXPECT_EQ(WriteJson(text, CQJsonRef(&value)), rc::Ok);
    return Narrow16(text);
}

// The version is read from text: "010" gives 10 and not octal 8, "0x2" gives 2, and a missing or
// numeric version falls back to 1. The product must match "qev" exactly, so of the six entries in
// the filter row only e stays: the others differ in case, carry a trailing space, hold a number,
// are no object or name no product.
TEST(CampaignParser, DocumentFrameVersionAndProductFilter)
{
    struct Case {
        const char* name;
        const char* json;
        OrnCode code;
        // Checked on failure too: 0 when the root or the version text is refused, but 1 when the
        // version was settled and only the campaigns are missing or of the wrong type.
        std::uint32_t version;
        // Compared only when the code is a success.
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"empty object", "{}", rc::Ok, 1, {}},
        {"no version", R"({"campaigns": []})", rc::Ok, 1, {}},
        {"number version counts as missing", R"({"version": 1, "campaigns": [{"id": "a", "application": "qev"}]})",
         rc::Ok, 1, {"a"}},
        {"string version", R"({"version": "2", "campaigns": []})", rc::Ok, 2, {}},
        {"leading zero is decimal", R"({"version": "010", "campaigns": []})", rc::Ok, 10, {}},
        {"hex version", R"({"version": "0x2", "campaigns": []})", rc::Ok, 2, {}},
        {"bad version text", R"({"version": "v1", "campaigns": []})", rc::BadData, 0, {}},
        {"root array", "[]", rc::BadData, 0, {}},
        {"campaigns missing", R"({"version": "1"})", rc::Absent, 1, {}},
        {"campaigns object", R"({"campaigns": {}})", rc::BadData, 1, {}},
        {"other products skipped",
         R"({"campaigns": [{"id": "a", "application": "Qev"}, {"id": "b", "application": "qev "},
             {"id": "c", "application": 5}, 7, {"id": "d"}, {"id": "e", "application": "qev"}]})",
         rc::Ok, 1, {"e"}},
        {"shared ids keep the first",
         R"({"campaigns": [{"id": "a", "application": "qev", "n": 1}, {"id": "b", "application": "qev"},
             {"id": "a", "application": "qev", "n": 2}]})",
         rc::Ok, 1, {"a", "b"}},
    };
    CQCampaignParser parser(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CQJsonValue document = Json(c.json);
        // No row expects 99, so a version left unwritten would show. The "left over" entry does
        // the same for the list in rows that succeed.
        std::uint32_t version = 99;
        CQJsonValue list = Json(R"(["left over"])");
        EXPECT_EQ(parser.ParseDocument(document, version, list), c.code);
        EXPECT_EQ(version, c.version);
        ASSERT_EQ(list.Type(), kJsonArray);
        if (OrnSucceeded(c.code)) {
            EXPECT_EQ(Ids(list), c.ids);
        }
        // Moving the campaigns out of a document the caller gives up yields
        // the very same answers and list.
        CQJsonValue given = Json(c.json);
        std::uint32_t takenVersion = 99;
        CQJsonValue taken = Json(R"(["left over"])");
        EXPECT_EQ(parser.TakeDocument(given, takenVersion, taken), c.code);
        EXPECT_EQ(takenVersion, c.version);
        // Compared for refused documents as well, so both calls must leave the same list behind in
        // that case too.
        EXPECT_EQ(Text(taken), Text(list));
    }
    // The first of two campaigns sharing an id is the one kept.
    const CQJsonValue shared = Json(
        R"({"campaigns": [{"id": "a", "application": "qev", "n": "1"}, {"id": "a", "application": "qev", "n": "2"}]})");
    std::uint32_t version = 0;
    CQJsonValue list;
    ASSERT_EQ(parser.ParseDocument(shared, version, list), rc::Ok);
    ASSERT_EQ(list.Items().size(), 1u);
    // Here n is text, unlike in the table, so it can be read back and shows which of the two
    // entries was kept.
    EXPECT_EQ(JsonObjectFind(&list.Items()[0].Members(), u"n")->second.Text(), u"1");
}

// The json text holds just the members that follow id and application. Rows that fail carry 0 and
// an empty list as fillers, because their outputs are not compared.
struct CampaignCase {
    const char* name;
    const char* json;
    OrnCode code;
    std::uint32_t priority;
    // Written in the order in which the set is walked, which need not be the order in the JSON.
    std::vector<std::string> names;
};

// Without a group the priority is 500 and the only name is the target's own; a group must bring
// both priority and targets. The target's name joins the group's names once, so target "popup"
// with targets a and b gives a, b, popup, and listing "popup" itself adds nothing. 4294967295 is
// the largest 32-bit value; 4294967296 is refused instead of wrapping to 0.
TEST(CampaignParser, CampaignPartsGroupsAndErrors)
{
    // Every campaign below is {"id": "c", "application": "qev", ...} plus the text.
    const CampaignCase cases[] = {
        {"no group", R"("target": {"name": "popup"}, "constraints": {})", rc::Ok, 500, {"popup"}},
        {"group adds targets", R"("target": {"name": "popup"}, "constraints": {}, "group": {"priority": 7, "targets": ["a", "b"]})",
         rc::Ok, 7, {"a", "b", "popup"}},
        {"own name listed", R"("target": {"name": "popup"}, "constraints": {}, "group": {"priority": 7, "targets": ["popup"]})",
         rc::Ok, 7, {"popup"}},
        {"largest priority", R"("target": {"name": "t"}, "constraints": {}, "group": {"priority": 4294967295, "targets": []})",
         rc::Ok, 4294967295u, {"t"}},
        {"priority too large", R"("target": {"name": "t"}, "constraints": {}, "group": {"priority": 4294967296, "targets": []})",
         rc::BadData, 0, {}},
        {"priority text", R"("target": {"name": "t"}, "constraints": {}, "group": {"priority": "7", "targets": []})",
         rc::BadData, 0, {}},
        {"priority missing", R"("target": {"name": "t"}, "constraints": {}, "group": {"targets": []})", rc::Absent,
         0, {}},
        {"group null", R"("target": {"name": "t"}, "constraints": {}, "group": null)", rc::BadData, 0, {}},
        {"targets missing", R"("target": {"name": "t"}, "constraints": {}, "group": {"priority": 1})", rc::Absent, 0,
         {}},
        {"targets not strings", R"("target": {"name": "t"}, "constraints": {}, "group": {"priority": 1, "targets": ["a", 1]})",
         rc::BadData, 0, {}},
        {"target missing", R"("constraints": {})", rc::Absent, 0, {}},
        {"target not object", R"("target": "popup", "constraints": {})", rc::BadData, 0, {}},
        {"name missing", R"("target": {}, "constraints": {})", rc::Absent, 0, {}},
        {"constraints missing", R"("target": {"name": "t"})", rc::Absent, 0, {}},
        {"constraints array", R"("target": {"name": "t"}, "constraints": [])", rc::BadData, 0, {}},
        // Values the document cannot store refuse this campaign alone.
        {"number in target", R"("target": {"name": "t", "width": 300}, "constraints": {})", rc::DataPartlyRejected,
         0, {}},
        {"bool in actions", R"("target": {"name": "t"}, "actions": [{"id": "x", "close": true}], "constraints": {})",
         rc::DataPartlyRejected, 0, {}},
        {"null in actions", R"("target": {"name": "t"}, "actions": [{"id": "x", "v": null}], "constraints": {})",
         rc::DataPartlyRejected, 0, {}},
        {"action without id", R"("target": {"name": "t"}, "actions": [{"label": "x"}], "constraints": {})",
         rc::DataPartlyRejected, 0, {}},
        {"target id not its member name", R"("target": {"name": "t", "id": "x"}, "constraints": {})",
         rc::DataPartlyRejected, 0, {}},
        {"actions of text", R"("target": {"name": "t"}, "actions": [{"id": "x", "label": "Buy"}], "constraints": {})",
         rc::Ok, 500, {"t"}},
    };
    CQCampaignParser parser(nullptr);
    for (const CampaignCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's text goes between the fixed head and the closing brace, so it must neither
        // start with a comma nor repeat id or application.
        const CQJsonValue campaign = Json(std::string(R"({"id": "c", "application": "qev", )") + c.json + "}");
        std::u16string id;
        // References and views own no data, so the campaign has to stay alive until the checks of
        // this round are done.
        CQJsonRef target;
        std::u16string_view targetName;
        CQJsonRef actions;
        CQJsonRef constraints;
        // Outputs are created anew for each row, so no result of an earlier campaign can pass for
        // this one's.
        std::uint32_t priority = 0;
        StringViewSet names;
        ASSERT_EQ(parser.ParseCampaign(campaign, id, target, targetName, actions, constraints, priority, names),
                  c.code);
        if (OrnFailed(c.code)) {
            continue;
        }
        EXPECT_EQ(id, u"c");
        EXPECT_EQ(priority, c.priority);
        std::vector<std::string> got;
        for (const std::u16string_view name : names) {
            got.push_back(Narrow16(name));
        }
        EXPECT_EQ(got, c.names);
        EXPECT_EQ(target.Type(), kJsonObject);
        EXPECT_EQ(constraints.Type(), kJsonObject);
    }
}

// The outputs are shared by all calls here, so the values of the first, successful parse are
// checked before the next call.
TEST(CampaignParser, CampaignIdApplicationAndActions)
{
    CQCampaignParser parser(nullptr);
    std::u16string id;
    CQJsonRef target;
    std::u16string_view targetName;
    CQJsonRef constraints;
    std::uint32_t priority = 0;
    StringViewSet names;
    // Without "actions" the caller's value stays.
    const CQJsonValue marker = Json("[1]");
    CQJsonRef actions(&marker);
    const CQJsonValue plain = Json(R"({"id": "c", "application": "qev", "target": {"name": "t"}, "constraints": {}})");
    ASSERT_EQ(parser.ParseCampaign(plain, id, target, targetName, actions, constraints, priority, names), rc::Ok);
    // Compares addresses and not content: the reference must still point at the marker itself.
    EXPECT_EQ(actions.Value(), &marker);
    EXPECT_EQ(targetName, u"t");

    // ParseCampaign checks the product again and answers BadData, where the document pass silently
    // skips such an entry.
    const CQJsonValue other = Json(R"({"id": "c", "application": "Qev", "target": {"name": "t"}, "constraints": {}})");
    EXPECT_EQ(parser.ParseCampaign(other, id, target, targetName, actions, constraints, priority, names), rc::BadData);
    const CQJsonValue numberId = Json(R"({"id": 5, "application": "qev", "target": {"name": "t"}, "constraints": {}})");
    EXPECT_EQ(parser.ParseCampaign(numberId, id, target, targetName, actions, constraints, priority, names),
              rc::BadData);
    // A missing id gives Absent, while the id of the wrong type above gave BadData.
    const CQJsonValue noId = Json(R"({"application": "qev", "target": {"name": "t"}, "constraints": {}})");
    EXPECT_EQ(parser.ParseCampaign(noId, id, target, targetName, actions, constraints, priority, names), rc::Absent);
    // An empty id names no member of the published list.
    const CQJsonValue emptyId = Json(R"({"id": "", "application": "qev", "target": {"name": "t"}, "constraints": {}})");
    EXPECT_EQ(parser.ParseCampaign(emptyId, id, target, targetName, actions, constraints, priority, names),
              rc::BadData);
}

} // namespace
