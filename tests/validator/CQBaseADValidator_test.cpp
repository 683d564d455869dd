/*
 * Checks how CQBaseADValidator judges application data against XML definitions and how it marks
 * what it refuses. The fixture writes type groups, application definitions and a structure file
 * into a staging folder, packs them with BuildArchive and creates a validator. AppData turns JSON
 * into a data node, and Validate passes it on both as a document node and as a change, in which
 * refused parts are emptied. Tests then look at the return code, the marked change and the
 * captured messages. A staged file takes effect only after another BuildArchive, type groups
 * already read stay in the validator, and BeginChange renews the matching budget that applications
 * share.
 */
#include "base/components/CQComponentFactory.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQQueryParser.h"
#include "tests/common/ThreadCpuClock.h"
#include "tests/validator/DefinitionsArchive.h"
#include "validator/CQBaseADValidator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using validatortest::DefinitionsArchiveTest;
using validatortest::Widen;

// "code" lists its letter pattern first, but in key order "[0-9]+" comes before "[a-z]+" because
// '0' sorts before 'a'. Only the first in that order decides, so "123" passes and "abc" is
// refused. Swapping the two lines here would change nothing.
constexpr char kCommonTypes[] = R"(<adt>
  <type name="color"><type-value><value>red</value></type-value><type-value><value>green</value></type-value></type>
  <type name="word"><type-value><regexp>[a-z0-9]+</regexp></type-value></type>
  <type name="digits"><type-value><regexp>^[0-9]+$</regexp></type-value></type>
  <type name="code"><type-value><regexp>[a-z]+</regexp></type-value><type-value><regexp>[0-9]+</regexp></type-value></type>
</adt>)";

// "color" appears in the common group too, and the values of both groups count: an application
// using both may say red, green or blue. The "evil" pattern can split a run of a's in
// exponentially many ways, which makes a failing match very expensive.
constexpr char kExtraTypes[] = R"(<adt>
  <type name="evil"><type-value><regexp>(a+)+$</regexp></type-value></type>
  <type name="color"><type-value><value>blue</value></type-value></type>
</adt>)";

// Holds one member for each rule under test. "phone" is required only when the data is validated
// as local, "blob" is not checked at all, and "ghost" names a type that neither group defines. In
// "items" the is-index member "kind" selects the object form: kind a must have a color, kind b has
// none. The version of a using-type is the top folder of its file, so extra version 2 is read from
// 2/types/extra.xml.
constexpr char kApp[] = R"(<add>
  <using-type id="common" version="1"/>
  <using-type id="extra" version="2"/>
  <object mandatory="true">
    <attribute name="id" mandatory="true"><value>myapp</value></attribute>
    <attribute name="version" mandatory="true"><value type="word"/></attribute>
    <attribute name="color" mandatory="false"><value type="color"/></attribute>
    <attribute name="code" mandatory="false"><value type="code"/></attribute>
    <attribute name="phone" mandatory="local"><value type="digits"/></attribute>
    <attribute name="blob" mandatory="alwaysValid"><value type="color"/></attribute>
    <attribute name="ghost" mandatory="false"><value type="undefined"/></attribute>
    <attribute name="evil" mandatory="false"><value type="evil"/></attribute>
    <attribute name="settings" mandatory="false">
      <object mandatory="true">
        <attribute name="mode" mandatory="true"><value type="color"/></attribute>
      </object>
    </attribute>
    <attribute name="items" mandatory="false">
      <array mandatory="false">
        <object mandatory="true">
          <attribute name="id" mandatory="true"><value type="word"/></attribute>
          <attribute name="kind" mandatory="true" is-index="true"><value>a</value></attribute>
          <attribute name="color" mandatory="true"><value type="color"/></attribute>
        </object>
        <object mandatory="true">
          <attribute name="id" mandatory="true"><value type="word"/></attribute>
          <attribute name="kind" mandatory="true" is-index="true"><value>b</value></attribute>
        </object>
      </array>
    </attribute>
  </object>
</add>)";

// Every member required: a failure of the value check fails the whole
// application with its own code.
constexpr char kStrictApp[] = R"(<add>
  <using-type id="extra" version="2"/>
  <object mandatory="true">
    <attribute name="id" mandatory="true"><value>strict</value></attribute>
    <attribute name="version" mandatory="true"><value>1</value></attribute>
    <attribute name="evil" mandatory="true"><value type="evil"/></attribute>
  </object>
</add>)";

// Many elements in one change, each with an optional value of the
// backtracking type.
constexpr char kManyApp[] = R"(<add>
  <using-type id="common" version="1"/>
  <using-type id="extra" version="2"/>
  <object mandatory="true">
    <attribute name="id" mandatory="true"><value>many</value></attribute>
    <attribute name="version" mandatory="true"><value>1</value></attribute>
    <attribute name="list" mandatory="false">
      <array mandatory="false">
        <object mandatory="false">
          <attribute name="id" mandatory="true"><value type="word"/></attribute>
          <attribute name="kind" mandatory="true" is-index="true"><value>e</value></attribute>
          <attribute name="evil" mandatory="false"><value type="evil"/></attribute>
        </object>
      </array>
    </attribute>
  </object>
</add>)";

// Only the outer object has an id, and the structure test expects exactly one entry, under that
// id.
constexpr char kStruct[] = R"(<object id="qev">
  <attribute name="devices">
    <object is-device="true">
      <attribute name="apps"><app/></attribute>
    </object>
  </attribute>
</object>)";

// The application name and version are fixed in this text, so it fits only cases that keep the id
// myapp and version 1.
constexpr char16_t kInvalidDataPrefix[] = u"CQBaseADValidator::Validate - invalid data from app: \"myapp\" version: 1 JSON: ";

// Gives each test a fresh archive and a fresh validator, so neither remembered type groups nor a
// spent budget pass from one test to the next.
class ValidatorTest : public DefinitionsArchiveTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before Put can stage files, and the archive has to be
        // built before a test validates anything. The number that starts each path is the version
        // under which the data or a using-type asks for the file.
        DefinitionsArchiveTest::SetUp();
        Put("1/types/common.xml", kCommonTypes);
        Put("2/types/extra.xml", kExtraTypes);
        Put("1/app/myapp.xml", kApp);
        Put("1/app/strict.xml", kStrictApp);
        Put("1/app/many.xml", kManyApp);
        Put("struct.xml", kStruct);
        BuildArchive();
        ASSERT_EQ(CQCreateComponent<CQBaseADValidator>(&m_validator), rc::Ok);
    }
    void TearDown() override
    {
        // Runs even when SetUp stopped early; the pointer is then still null and delete does
        // nothing. The validator goes before the base fixture takes down what it was created on.
        delete m_validator;
        DefinitionsArchiveTest::TearDown();
    }

    // The application element that the data-command conversion makes of one
    // JSON object (keyed by its "id").
    static CQDataNode AppData(const std::string& json)
    {
        CQQueryParser parser;
        std::vector<CQDataNode> commands;
        EXPECT_EQ(parser.ParseText(Widen(json), commands), rc::Ok) << json;
        // The ASSERT macros need a function returning void, so a wrong shape is reported with
        // ADD_FAILURE and an empty node is returned. Without the return, the last line would
        // dereference the end of an empty map.
        if (commands.size() != 1 || commands[0].children.size() != 1) {
            ADD_FAILURE() << "no single application in " << json;
            return {};
        }
        return commands[0].children.begin()->second;
    }

    // Validates `data` as a scratch document node; `change` is marked.
    OrnCode Validate(const CQDataNode& data, bool local, CQDataNode& change)
    {
        // The same data goes in twice: as the document node to be checked and as the change to be
        // marked. The reference stays in scope until the call is over, and the validator gets the
        // address of a separate raw pointer.
        CQDocNodeRef node;
        EXPECT_EQ(CQDocNode::Create(node), rc::Ok);
        EXPECT_EQ(CQDocNode::CopyChildrenFromDataNode(node, data), rc::Ok);
        EXPECT_EQ(change.CopyFrom(data), rc::Ok);
        CQDocNode* raw = node.Get();
        return m_validator->ValidateEntry(&raw, local, change);
    }

    static bool LeftOut(const CQDataNode& node)
    {
        // A refused part stays in the change as a node that descends into nothing. A descend node
        // that still has children is an ordinary one, so both conditions are needed.
        return node.type == kCQADChangeKindDescend && node.children.empty();
    }

    // Owned by the fixture. A test that wants a new validator must delete the old one first, and
    // TearDown deletes whichever is current.
    CQBaseADValidator* m_validator = nullptr;
};

// Passes every rule of kApp, also as local data because "phone" is present. The code has to be
// digits, and i2 needs no color because it is of kind b.
constexpr char kValid[] = R"({"id":"myapp","version":"1","color":"red","code":"123","phone":"5550100",)"
                          R"("settings":{"mode":"green"},)"
                          R"("items":[{"id":"i1","kind":"a","color":"red"},{"id":"i2","kind":"b"}]})";

TEST_F(ValidatorTest, ValidApplicationPassesUntouched)
{
    const CQDataNode data = AppData(kValid);
    // The data is complete, so the local flag must make no difference. Comparing the JSON from
    // before and after catches a mark at any depth that the JSON shows, and the node's own type is
    // compared separately.
    for (bool local : {false, true}) {
        CQDataNode change;
        EXPECT_EQ(Validate(data, local, change), rc::Ok);
        std::u16string before, after;
        ASSERT_EQ(WriteDataNodeJson(before, data), rc::Ok);
        ASSERT_EQ(WriteDataNodeJson(after, change), rc::Ok);
        EXPECT_EQ(after, before) << "nothing is marked";
        EXPECT_EQ(change.type, data.type);
    }
    EXPECT_TRUE(Printed().empty());
}

// The edge cases, each on the valid application with one change. `member`
// names the one member left out of the change, empty when the whole
// application is.
TEST_F(ValidatorTest, EdgeCasesMarkTheChange)
{
    // A failing optional member is emptied alone, while a failing required one takes its parent
    // with it, up to the nearest optional member or the whole application. In the "pink" case the
    // color fails element i1, and "items" is what gets left out.
    struct Case {
        const char* what;
        std::string json;
        bool local;
        OrnCode code;
        std::u16string leftOut; // empty: the whole change
        std::u16string message; // printed before the JSON dump (empty: none)
        std::function<void(CQDataNode&)> edit;
    };
    // The closing brace is missing on purpose: each case appends its own members and then closes
    // the object.
    const std::string base = R"({"id":"myapp","version":"1")";
    const Case cases[] = {
        {"optional member with an invalid value", base + R"(,"color":"purple","code":"7"})", false,
         rc::DataPartlyRejected, u"color",
         u"CQBaseADValidator::ValidateValueByType - invalid value: \"purple\" for var type: color\n", {}},
        {"a value of another using group", base + R"(,"color":"blue"})", false, rc::Ok, u"", u"", {}},
        {"member the definition does not name", base + R"(,"size":"9"})", false, rc::DataPartlyRejected, u"",
         u"CQBaseADValidator::ValidateByRule - unknown attribute or object: \"size\"\n", {}},
        {"local member missing on another device", base + "}", false, rc::Ok, u"", u"", {}},
        {"local member missing on this device", base + "}", true, rc::DataPartlyRejected, u"",
         u"CQBaseADValidator::ValidateByRule - missing mandatory element: \"phone\"\n", {}},
        {"always-valid member is never checked", base + R"(,"blob":{"id":"blob","anything":"goes"}})", false,
         rc::Ok, u"", u"", {}},
        {"first pattern in key order decides", base + R"(,"code":"abc"})", false, rc::DataPartlyRejected, u"code",
         u"CQBaseADValidator::ValidateValueByType - invalid value: \"abc\" for var type: code\n", {}},
        {"a pattern must match the whole value", base + R"(,"code":"12a"})", false, rc::DataPartlyRejected,
         u"code", u"CQBaseADValidator::ValidateValueByType - invalid value: \"12a\" for var type: code\n", {}},
        {"a pattern's own anchors keep working", base + R"(,"phone":"12"})", true, rc::Ok, u"", u"", {}},
        {"a var type no group defines", base + R"(,"ghost":"x"})", false, rc::DataPartlyRejected, u"ghost",
         u"CQBaseADValidator::ValidateValueByType - invalid value: \"x\" for var type: undefined\n", {}},
        {"array element with an unknown index", base + R"(,"items":[{"id":"i9","kind":"z"}]})", false,
         rc::DataPartlyRejected, u"items",
         u"CQBaseADValidator::ValidateByRule - unknown attribute or object: \"i9\"\n", {}},
        {"indexed element with an invalid member", base + R"(,"items":[{"id":"i1","kind":"a","color":"pink"}]})",
         false, rc::DataPartlyRejected, u"items",
         u"CQBaseADValidator::ValidateValueByType - invalid value: \"pink\" for var type: color\n", {}},
        {"object member under another key", base + R"(,"settings":[{"id":"other","mode":"red"}]})", false,
         rc::DataPartlyRejected, u"settings",
         u"CQBaseADValidator::ValidateByRule - missing mandatory element: \"settings\"\n", {}},
        {"two values where one is expected", base + R"(,"color":"red"})", false, rc::DataPartlyRejected, u"color",
         u"CQBaseADValidator::ValidateByRule - none or multiple values of attribute\n",
         [](CQDataNode& data) {
             CQDataNode extra;
             // Adds green beside the red that is already there. Both are valid colors, so the
             // refusal can only come from their number.
             ASSERT_EQ(CQDataNode::SetChild(data.children.at(u"color").children, u"green", extra), rc::Ok);
         }},
        {"no id", base + "}", false, rc::DataPartlyRejected, u"",
         u"CQBaseADValidator::Validate - application has no id attribute\n",
         [](CQDataNode& data) { data.children.erase(u"id"); }},
        {"two ids", base + "}", false, rc::DataPartlyRejected, u"",
         u"CQBaseADValidator::Validate - application has no id attribute\n",
         [](CQDataNode& data) {
             CQDataNode extra;
             ASSERT_EQ(CQDataNode::SetChild(data.children.at(u"id").children, u"second", extra), rc::Ok);
         }},
        {"no version", base + "}", false, rc::DataPartlyRejected, u"",
         u"CQBaseADValidator::Validate - application myapp has no version attribute\n",
         [](CQDataNode& data) { data.children.erase(u"version"); }},
        {"an element id that differs from its key", base + R"(,"settings":{"mode":"red"}})", false,
         rc::DataPartlyRejected, u"settings", u"",
         [](CQDataNode& data) {
             // The settings member holds an object that is keyed by its own id, hence "settings"
             // twice in the path. Only the id value below it changes, so key and id disagree.
             CQDataNodeMap& id = data.children.at(u"settings").children.at(u"settings").children.at(u"id").children;
             id.clear();
             CQDataNode extra;
             ASSERT_EQ(CQDataNode::SetChild(id, u"other", extra), rc::Ok);
         }},
        {"an optional member whose pattern cannot run", base + R"(,"evil":")" + std::string(40, 'a') + R"(!"})",
         false, rc::DataPartlyRejected, u"evil", u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up in the fixture, and without this the check of the first message would
        // see one from an earlier case.
        ClearPrinted();
        CQDataNode data = AppData(c.json);
        if (c.edit) {
            // Edits the parsed node directly, which allows shapes such as two ids or a key that
            // disagrees with its id. An ASSERT inside an edit leaves only that lambda, not the
            // test.
            c.edit(data);
        }
        CQDataNode change;
        EXPECT_EQ(Validate(data, c.local, change), c.code);
        if (c.code == rc::Ok) {
            EXPECT_FALSE(LeftOut(change));
            EXPECT_TRUE(Printed().empty());
            continue;
        }
        if (c.leftOut.empty()) {
            EXPECT_TRUE(LeftOut(change)) << "the whole application is left out";
        } else {
            ASSERT_FALSE(LeftOut(change)) << "only one member is left out";
            for (const auto& [key, child] : change.children) {
                // Checks both directions: the named member is emptied and no other one is.
                EXPECT_EQ(LeftOut(child), key == c.leftOut) << validatortest::Narrow(key);
            }
            EXPECT_TRUE(change.children.at(u"version").children.count(u"1") == 1) << "the rest stays";
        }
        // Stops the test here if nothing was printed, since front and back on an empty list are
        // undefined.
        ASSERT_FALSE(Printed().empty());
        if (!c.message.empty()) {
            EXPECT_EQ(Printed().front(), c.message);
        }
        // The messages that start with "::Validate -" concern a missing id or version, which ends
        // the check before any definition is used, so no dump is expected. "::ValidateByRule" does
        // not match this search, and a case with an empty message counts as one that used
        // definitions.
        const bool definitionsUsed = c.message.find(u"::Validate -") == std::u16string::npos;
        if (definitionsUsed) {
            // The whole application data goes to the debug print as JSON
            // (empty when the data has no JSON form).
            std::u16string json;
            if (OrnFailed(WriteDataNodeJson(json, data))) {
                json.clear();
            }
            EXPECT_EQ(Printed().back(), kInvalidDataPrefix + json + u"\n");
        }
    }
}

TEST_F(ValidatorTest, DefinitionFailuresDropTheWholeApplication)
{
    CQDataNode change;
    const CQDataNode unknown = AppData(R"({"id":"nobody","version":"1"})");
    EXPECT_EQ(Validate(unknown, false, change), rc::FileNotFound);
    EXPECT_TRUE(LeftOut(change));
    // Comparing the whole list also proves that no data dump follows when the definition itself is
    // not found.
    EXPECT_EQ(Printed(), std::vector<std::u16string>{u"CQADVXmlReader::LoadAppDataDefinitions - no definition xml "
                                                     u"found for version: 1 and app: nobody failed\n"});

    // A pattern that does not compile is the definitions' fault.
    Put("2/types/extra.xml", "<adt><type name=\"evil\"><type-value><regexp>(</regexp></type-value></type></adt>");
    BuildArchive();
    // A new validator is needed because type groups, once read, are kept. Clearing the pointer
    // keeps TearDown from deleting the old object again if the creation fails and the test ends
    // there.
    delete m_validator;
    m_validator = nullptr;
    ASSERT_EQ(CQCreateComponent<CQBaseADValidator>(&m_validator), rc::Ok);
    change = CQDataNode{};
    // "evil" is required in the strict application, so the error of the pattern itself comes back
    // instead of DataPartlyRejected.
    EXPECT_EQ(Validate(AppData(R"({"id":"strict","version":"1","evil":"x"})"), false, change), rc::BadData);
    EXPECT_TRUE(LeftOut(change));
}

// Application data names versions freely; versions the archive does not
// hold must not use up the places that real ones need.
TEST_F(ValidatorTest, MadeUpVersionsDoNotLockOutARealOne)
{
    // Goes past the limit by 8 different names, v0, v1 and so on. If failed lookups kept their
    // places, the real version 1 would find none left afterwards.
    for (std::size_t i = 0; i < kCQADMaxVersions + 8; ++i) {
        CQDataNode change;
        const std::string json = R"({"id":"myapp","version":"v)" + std::to_string(i) + R"("})";
        EXPECT_EQ(Validate(AppData(json), false, change), rc::FileNotFound) << json;
        EXPECT_TRUE(LeftOut(change));
    }
    CQDataNode change;
    EXPECT_EQ(Validate(AppData(kValid), false, change), rc::Ok);
    EXPECT_FALSE(LeftOut(change));
}

TEST_F(ValidatorTest, BacktrackingBombStopsAtTheMatchLimit)
{
    // Forty a's can be split into runs in 2^39 ways, and the "!" added below makes each of them
    // fail at the end. Without a limit on the match this would run practically forever.
    const std::string value(40, 'a');
    const CQDataNode data = AppData(R"({"id":"strict","version":"1","evil":")" + value + R"(!"})");
    CQDataNode change;
    // The match runs on this thread: its CPU time, not the wall clock, so
    // that a busy machine cannot fail the bound.
    const auto start = ThreadCpuClock::now();
    EXPECT_EQ(Validate(data, false, change), rc::LimitExceeded);
    EXPECT_LT(ThreadCpuClock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(LeftOut(change));
    // The same pattern still accepts what it should.
    change = CQDataNode{};
    EXPECT_EQ(Validate(AppData(R"({"id":"strict","version":"1","evil":"aaaa"})"), false, change), rc::Ok);
}

// Each value stops at the engine's limit, but 400 of them in one change
// held the document's lock for seconds: the values of one change share one
// budget, and past it the whole change is refused.
TEST_F(ValidatorTest, ManyBacktrackingValuesInOneChangeShareOneBudget)
{
    // Builds one application with elements e0, e1 and so on, all of kind e and all carrying the
    // same value, so that only the number and the cost of the values vary.
    const auto many = [](std::size_t count, const std::string& evil) {
        std::string json = R"({"id":"many","version":"1","list":[)";
        for (std::size_t i = 0; i < count; ++i) {
            json += std::string(i == 0 ? "" : ",") + R"({"id":"e)" + std::to_string(i) + R"(","kind":"e","evil":")" +
                    evil + R"("})";
        }
        return AppData(json + "]}");
    };
    ASSERT_EQ(m_validator->BeginChange(), rc::Ok);
    CQDataNode change;
    // Here "evil" is optional, and a single such value would be left out alone with
    // DataPartlyRejected. Once the shared budget is spent, that leniency ends and the whole
    // application is refused.
    EXPECT_EQ(Validate(many(400, std::string(40, 'a') + "!"), false, change), rc::LimitExceeded);
    EXPECT_TRUE(LeftOut(change)) << "the whole change is refused";
    // The spent state outlasts the call, so a caller can tell after any application whether the
    // change as a whole has failed.
    EXPECT_EQ(m_validator->ChangeStatus(), rc::LimitExceeded);

    // The next change has a budget of its own, and values that match
    // cheaply fit it by the thousand.
    ASSERT_EQ(m_validator->BeginChange(), rc::Ok);
    EXPECT_EQ(m_validator->ChangeStatus(), rc::Ok);
    change = CQDataNode{};
    EXPECT_EQ(Validate(many(3000, "aaaa"), false, change), rc::Ok);
    EXPECT_FALSE(LeftOut(change));
}

// The budget belongs to the change, not to one application: applications
// that each stay well inside it spend it together, and until BeginChange
// every later one is refused. A single value past the engine's own limit
// drops its application alone and leaves the change's budget standing.
TEST_F(ValidatorTest, ApplicationsOfOneChangeShareItsBudget)
{
    const CQDataNode bomb =
        AppData(R"({"id":"strict","version":"1","evil":")" + std::string(40, 'a') + R"(!"})");
    const CQDataNode cheap = AppData(R"({"id":"strict","version":"1","evil":"aaaa"})");
    ASSERT_EQ(m_validator->BeginChange(), rc::Ok);
    CQDataNode change;
    std::size_t bombs = 0;
    // Validate returns LimitExceeded for every bomb, whether the value's own limit or the shared
    // budget stopped it, so only ChangeStatus shows when the budget is gone. The cap of 100 ends
    // the loop if that never happens.
    while (bombs < 100 && OrnSucceeded(m_validator->ChangeStatus())) {
        change = CQDataNode{};
        EXPECT_EQ(Validate(bomb, false, change), rc::LimitExceeded);
        EXPECT_TRUE(LeftOut(change));
        ++bombs;
    }
    EXPECT_EQ(m_validator->ChangeStatus(), rc::LimitExceeded);
    EXPECT_GT(bombs, 1u) << "one value past the engine's limit does not spend the change's budget";
    // Together with the check above, this allows 2 to 19 bombs, which leaves room to tune the
    // limits without rewriting the test.
    EXPECT_LT(bombs, 20u) << "the budget is shared by the applications of the change";
    change = CQDataNode{};
    // This value matches at once under a fresh budget, as the last lines show, so the refusal
    // comes from the change's state and not from the data.
    EXPECT_EQ(Validate(cheap, false, change), rc::LimitExceeded)
        << "the spent budget refuses every later value";

    ASSERT_EQ(m_validator->BeginChange(), rc::Ok);
    change = CQDataNode{};
    EXPECT_EQ(Validate(cheap, false, change), rc::Ok);
}

TEST_F(ValidatorTest, SharedGroupIsReadOnceAcrossApplications)
{
    CQDataNode change;
    ASSERT_EQ(Validate(AppData(kValid), false, change), rc::Ok);
    // A second application using the same groups; the archive no longer
    // holds the groups, so passing proves they were not read again.
    std::filesystem::remove_all(Staging() + "/1/types");
    std::filesystem::remove_all(Staging() + "/2/types");
    std::string other = kApp;
    // The 20 is the length of "<value>myapp</value>": 7 + 5 + 8. The definition allows exactly one
    // id, so without this replacement the data of "other" would be refused.
    other.replace(other.find("<value>myapp</value>"), 20, "<value>other</value>");
    Put("1/app/other.xml", other);
    BuildArchive();
    change = CQDataNode{};
    // The definition of "other" exists only in the rebuilt archive, so the validator does read
    // that one, while the types behind "version" and "color" must come from memory.
    EXPECT_EQ(Validate(AppData(R"({"id":"other","version":"1","color":"green"})"), false, change), rc::Ok);
}

TEST_F(ValidatorTest, StructureInfoIsLoadedAndRetriedWhenItFailed)
{
    const CQADStructureMap& info = m_validator->GetStructureInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info.at(u"qev").kind, CQADStructureKind::SingleKey);
    EXPECT_EQ(&m_validator->GetStructureInfo(), &info) << "the same map every time";

    // The first validator already holds a loaded map, so the failure cases need one that has not
    // loaded anything yet.
    delete m_validator;
    ASSERT_EQ(CQCreateComponent<CQBaseADValidator>(&m_validator), rc::Ok);
    // Half readable: the root is read, then an attribute without a name.
    Put("struct.xml", "<object id=\"qev\"><attribute/></object>");
    BuildArchive();
    // The same validator now meets a broken file, a missing one and a good one in turn. A failure
    // must not be remembered as an empty result, or the last step would still return nothing.
    EXPECT_TRUE(m_validator->GetStructureInfo().empty()) << "a failed load leaves nothing behind";
    std::filesystem::remove(Staging() + "/struct.xml");
    BuildArchive();
    EXPECT_TRUE(m_validator->GetStructureInfo().empty());
    Put("struct.xml", kStruct);
    BuildArchive();
    EXPECT_EQ(m_validator->GetStructureInfo().size(), 1u) << "tried again at the next request";
}

} // namespace
