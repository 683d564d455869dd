// Insert against the real application-data validator: the storage
// operations make it through their factory, read "struct.xml" and the
// application's definition from a signed "add.zip" in the module's folder,
// and leave out what the definition refuses.
#include "storage/CQStorageOperations.h"

#include <gtest/gtest.h>

#include "base/log/OrnLog.h"
#include "document/CQQueryParser.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ThreadCpuClock.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/validator/DefinitionsArchive.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr char kTypes[] = R"(<adt>
  <type name="color"><type-value><value>red</value></type-value><type-value><value>green</value></type-value></type>
  <type name="word"><type-value><regexp>[a-z0-9]+</regexp></type-value></type>
  <type name="evil"><type-value><regexp>(a+)+$</regexp></type-value></type>
</adt>)";

// An application with one value "evil" ("true" or "false" as `mandatory`)
// whose pattern backtracks without end on a long run of "a" followed by
// anything else.
std::string EvilApp(const std::string& id, const std::string& mandatory)
{
    return R"(<add><using-type id="common" version="1"/><object mandatory="true">)"
           R"(<attribute name="id" mandatory="true"><value>)" +
           id +
           R"(</value></attribute><attribute name="version" mandatory="true"><value>1</value></attribute>)"
           R"(<attribute name="evil" mandatory=")" +
           mandatory + R"("><value type="evil"/></attribute></object></add>)";
}

// Past the regular-expression engine's limit whatever the budget left.
const std::string kBomb = std::string(40, 'a') + "!";

constexpr char kApp[] = R"(<add>
  <using-type id="common" version="1"/>
  <object mandatory="true">
    <attribute name="id" mandatory="true"><value>myapp</value></attribute>
    <attribute name="version" mandatory="true"><value type="word"/></attribute>
    <attribute name="color" mandatory="false"><value type="color"/></attribute>
    <attribute name="size" mandatory="false"><value type="word"/></attribute>
  </object>
</add>)";

constexpr char kStruct[] = R"(<object id="qev">
  <attribute name="devices">
    <object is-device="true">
      <attribute name="apps"><app/></attribute>
    </object>
  </attribute>
</object>)";

class StorageValidationTest : public validatortest::DefinitionsArchiveTest {
protected:
    void SetUp() override
    {
        DefinitionsArchiveTest::SetUp();
        Put("1/types/common.xml", kTypes);
        Put("1/app/myapp.xml", kApp);
        Put("struct.xml", kStruct);
        BuildArchive();
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
    }

    // The change set that puts the application objects of the JSON texts
    // under this device's applications.
    static CQDataNode AppsChange(const std::vector<std::string>& jsons)
    {
        CQDataNode change = Tree({"qev/devices/local/apps"});
        CQDataNode& apps =
            change.children.at(u"qev").children.at(u"devices").children.at(u"local").children.at(u"apps");
        for (const std::string& json : jsons) {
            CQQueryParser parser;
            std::vector<CQDataNode> commands;
            EXPECT_EQ(parser.ParseText(validatortest::Widen(json), commands), rc::Ok) << json;
            if (commands.size() == 1 && commands[0].children.size() == 1) {
                apps.children.insert_or_assign(commands[0].children.begin()->first,
                                               commands[0].children.begin()->second);
            } else {
                ADD_FAILURE() << "no single application in " << json;
            }
        }
        return change;
    }
    static CQDataNode AppChange(const std::string& json) { return AppsChange({json}); }

    std::vector<std::string> Doc()
    {
        CQDataNode out;
        EXPECT_EQ(store.criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store.root), rc::Ok);
        EXPECT_EQ(store.criticalSection.Leave(), rc::Ok);
        return Paths(out);
    }

    bool Has(const std::string& path)
    {
        const std::vector<std::string> doc = Doc();
        return std::find(doc.begin(), doc.end(), path) != doc.end();
    }

    // The error records of the storage operations carrying `code`.
    std::size_t ErrorsWith(OrnCode code)
    {
        std::size_t count = 0;
        for (const CapturingLogger::Record& record : logger.Records()) {
            for (const OrnLogArg& item : record.items) {
                if (record.level == kOrnLogLevelError && item.type == kOrnLogArgResult && item.i32 == code) {
                    ++count;
                }
            }
        }
        return count;
    }

    CQDocStore store;
    CQChangeNotifier notifier{&store};
    CapturingLogger logger;
    CQStorageOperations ops{&store, &notifier, &logger};
};

TEST_F(StorageValidationTest, DefinitionDecidesWhatIsApplied)
{
    CQDataNode result;
    ASSERT_EQ(ops.Insert(AppChange(R"({"id":"myapp","version":"1","color":"red"})"), result, 0, false), rc::Ok);
    EXPECT_TRUE(Has("qev/devices/local/apps/myapp/color/red"));

    // A value outside its type is left out; the rest of the change stands.
    CQDataNode partial;
    EXPECT_EQ(ops.Insert(AppChange(R"({"id":"myapp","version":"1","color":"purple","size":"xl"})"), partial, 0,
                         false),
              rc::DataPartlyRejected);
    EXPECT_FALSE(Has("qev/devices/local/apps/myapp/color/purple"));
    EXPECT_TRUE(Has("qev/devices/local/apps/myapp/version/1"));
    EXPECT_TRUE(Has("qev/devices/local/apps/myapp/size/xl"));
}

// Each application's values stay inside the validator's budget, but a change
// of hundreds of them held the document's lock for seconds: the budget
// belongs to the whole change, and past it the change is refused as a whole.
TEST_F(StorageValidationTest, ManyBacktrackingApplicationsInOneChangeAreRefusedAsAWhole)
{
    constexpr std::size_t kApps = 400;
    std::vector<std::string> apps;
    for (std::size_t i = 0; i < kApps; ++i) {
        const std::string id = "app" + std::to_string(i);
        Put("1/app/" + id + ".xml", EvilApp(id, "false"));
        apps.push_back(R"({"id":")" + id + R"(","version":"1","evil":")" + kBomb + R"("})");
    }
    BuildArchive();
    const CQDataNode change = AppsChange(apps);
    const std::vector<std::string> before = Doc();

    CQDataNode result;
    // The change is matched on this thread: its CPU time is the matching's
    // cost, whatever the machine's load.
    const auto start = ThreadCpuClock::now();
    EXPECT_EQ(ops.Insert(change, result, 0, false), rc::LimitExceeded);
    const auto took = ThreadCpuClock::now() - start;
    EXPECT_EQ(Doc(), before) << "nothing of a refused change is applied";
    EXPECT_TRUE(result.children.empty());
    EXPECT_EQ(ErrorsWith(rc::LimitExceeded), 1u);
    // One budget is a few of the engine's limits; the old code spent one
    // budget per application (seconds even on a quiet machine).
    EXPECT_LT(took, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // The next change has a budget of its own.
    ASSERT_EQ(ops.Insert(AppChange(R"({"id":"app0","version":"1","evil":"aaaa"})"), result, 0, false),
              rc::Ok);
    EXPECT_TRUE(Has("qev/devices/local/apps/app0/evil/aaaa"));
}

// A single value past the engine's own limit is that value's fault, not the
// change's: it leaves out its member (optional) or its application
// (required), and the rest of the change is applied as before.
TEST_F(StorageValidationTest, OneBacktrackingValueIsLeftOutAndTheRestApplied)
{
    Put("1/app/soft.xml", EvilApp("soft", "false"));
    Put("1/app/hard.xml", EvilApp("hard", "true"));
    BuildArchive();
    CQDataNode result;
    EXPECT_EQ(ops.Insert(AppsChange({R"({"id":"hard","version":"1","evil":")" + kBomb + R"("})",
                                     R"({"id":"myapp","version":"1","color":"red"})",
                                     R"({"id":"soft","version":"1","evil":")" + kBomb + R"("})"}),
                         result, 0, false),
              rc::DataPartlyRejected);
    EXPECT_FALSE(Has("qev/devices/local/apps/hard/id/hard"));
    EXPECT_TRUE(Has("qev/devices/local/apps/myapp/color/red"));
    EXPECT_TRUE(Has("qev/devices/local/apps/soft/version/1"));
    EXPECT_FALSE(Has("qev/devices/local/apps/soft/evil"));
    EXPECT_EQ(ErrorsWith(rc::LimitExceeded), 0u);
}

} // namespace
