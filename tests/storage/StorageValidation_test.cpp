// Insert against the real application-data validator: the storage
// operations make it through their factory, read "struct.xml" and the
// application's definition from a signed "add.zip" in the module's folder,
// and leave out what the definition refuses.
#include "storage/CQStorageOperations.h"

#include <gtest/gtest.h>

#include "document/CQQueryParser.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/validator/DefinitionsArchive.h"

#include <algorithm>

namespace {

constexpr char kTypes[] = R"(<adt>
  <type name="color"><type-value><value>red</value></type-value><type-value><value>green</value></type-value></type>
  <type name="word"><type-value><regexp>[a-z0-9]+</regexp></type-value></type>
</adt>)";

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

    // The change set that puts the application object of the JSON text
    // under this device's applications.
    static CQDataNode AppChange(const std::string& json)
    {
        CQQueryParser parser;
        std::vector<CQDataNode> commands;
        EXPECT_EQ(parser.ParseText(validatortest::Widen(json), commands), rc::Ok) << json;
        CQDataNode change = Tree({"qev/devices/local/apps"});
        if (commands.size() == 1 && commands[0].children.size() == 1) {
            CQDataNode& apps = change.children.at(u"qev").children.at(u"devices").children.at(u"local").children.at(
                u"apps");
            apps.children.insert_or_assign(commands[0].children.begin()->first, commands[0].children.begin()->second);
        } else {
            ADD_FAILURE() << "no single application in " << json;
        }
        return change;
    }

    std::vector<std::string> Doc()
    {
        CQDataNode out;
        EXPECT_EQ(store.criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store.root), rc::Ok);
        store.criticalSection.Leave();
        return Paths(out);
    }

    bool Has(const std::string& path)
    {
        const std::vector<std::string> doc = Doc();
        return std::find(doc.begin(), doc.end(), path) != doc.end();
    }

    CQDocStore store;
    CQChangeNotifier notifier{&store};
    CQStorageOperations ops{&store, &notifier, nullptr};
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

} // namespace
