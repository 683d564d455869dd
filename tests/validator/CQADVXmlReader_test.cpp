/*
 * Tests how the definitions reader turns the XML files of a signed add.zip into type groups, a
 * structure map and application rules in a store. The usual test puts files by name, builds the
 * archive, calls one of the reader's Load methods and then checks the returned code, the store and
 * the printed messages. One reader and one store serve a whole test, so what an earlier load
 * stored is there for the next one, and a refused load can be tried again under the same name. The
 * later tests also cover which loads may take one of the limited version places.
 */
#include "base/log/OrnLog.h"
#include "tests/common/CapturingLogger.h"
#include "tests/validator/DefinitionsArchive.h"
#include "validator/CQADVXmlReader.h"
#include "validator/CQValidatorFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using validatortest::DefinitionsArchiveTest;

// One type of each kind: color lists plain values, code lists patterns. The desc elements sit at
// both levels, beside the values and beside the type-values, to show that their texts do not end
// up among the strings.
constexpr char kCommonTypes[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<adt>
  <type name="color">
    <desc>paint</desc>
    <type-value><value>red</value><desc>warm</desc></type-value>
    <type-value><value>green</value></type-value>
  </type>
  <type name="code">
    <type-value><regexp>[a-z]+</regexp></type-value>
    <type-value><regexp>[0-9]+</regexp></type-value>
  </type>
</adt>
)";

// Objects and attributes alternate on the way down. The outer object has an id, the inner one has
// none and is marked as the device, and the app element marks where the applications hang.
constexpr char kStruct[] = R"(<object id="qev">
  <attribute name="devices">
    <object is-device="true">
      <attribute name="apps"><app/></attribute>
    </object>
  </attribute>
</object>)";

// Gives each test a new store and a reader bound to it, on top of the archive helpers of the base
// class. The fixture owns both as raw pointers. They start as null, so TearDown can delete them
// even when an ASSERT ended SetUp early.
class ReaderTest : public DefinitionsArchiveTest {
protected:
    void SetUp() override
    {
        DefinitionsArchiveTest::SetUp();
        ASSERT_EQ(GetValidatorFactory()->CreateStore(&m_store), rc::Ok);
        // The store has to exist by now, because the reader is created with it and with the
        // address of the logger.
        ASSERT_EQ(GetValidatorFactory()->CreateReader(&m_reader, m_store, &m_logger), rc::Ok);
    }
    void TearDown() override
    {
        // The reader goes before the store it was created with, and the base class cleans up last,
        // in the reverse order of SetUp.
        delete m_reader;
        delete m_store;
        DefinitionsArchiveTest::TearDown();
    }

    // Answers a pointer into the store's own map, or null when the version or the group is not
    // there. It asks count before at, so a missing group gives null instead of an exception and
    // the lookup itself adds no entry.
    const CQADVarTypeGroup* Group(const std::u16string& version, const std::u16string& group)
    {
        CQADVersionDefinitions* v = m_store->FindVersion(version);
        if (v == nullptr || v->groups.count(group) == 0) {
            return nullptr;
        }
        return &v->groups.at(group);
    }
    // The same lookup for application definitions. The refusal tests read a null from here as
    // proof that nothing was stored.
    const CQADAppDefinition* App(const std::u16string& version, const std::u16string& app)
    {
        CQADVersionDefinitions* v = m_store->FindVersion(version);
        if (v == nullptr || v->apps.count(app) == 0) {
            return nullptr;
        }
        return &v->apps.at(app);
    }

    // The reader holds this by address for its work; TearDown deletes the reader before the
    // members are destroyed, so the logger outlives it.
    CapturingLogger m_logger{kOrnLogLevelError};
    CQADDefinitionsStore* m_store = nullptr;
    CQADVXmlReader* m_reader = nullptr;
};

TEST_F(ReaderTest, VarTypeGroupLoadsEnumsAndPatternsAndIsReadOnce)
{
    Put("1/types/common.xml", kCommonTypes);
    BuildArchive();
    ASSERT_EQ(m_reader->LoadVarTypes(u"1", u"common"), rc::Ok);
    const CQADVarTypeGroup* group = Group(u"1", u"common");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->size(), 2u);
    EXPECT_EQ(group->at(u"color").kind, CQADVarTypeKind::Enum);
    // The values of both type-value elements are gathered in one set for the type; "paint" and
    // "warm" from the desc elements must not be in it.
    EXPECT_EQ(group->at(u"color").strings, (CQADStringSet{u"green", u"red"}));
    EXPECT_EQ(group->at(u"code").kind, CQADVarTypeKind::Regexp);
    EXPECT_EQ(group->at(u"code").strings, (CQADStringSet{u"[0-9]+", u"[a-z]+"}));
    EXPECT_TRUE(Printed().empty());

    // Without an archive the group is still there: it is not read again.
    std::filesystem::remove(ModuleFolder() + "/add.zip");
    EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"common"), rc::Ok);
    // Another group does need the archive.
    EXPECT_LT(m_reader->LoadVarTypes(u"1", u"other"), 0);
}

TEST_F(ReaderTest, MissingGroupIsPrintedAndRetriedNextTime)
{
    // Any file will do here: the archive has to exist and be readable, so that the load fails for
    // the absent group file and not for an absent archive.
    Put("struct.xml", kStruct);
    BuildArchive();
    EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"common"), rc::FileNotFound);
    EXPECT_TRUE(
        WasPrinted(u"CQADVXmlReader::LoadVarTypes - load of data types for version: 1 and group: common failed\n"));
    EXPECT_EQ(Group(u"1", u"common"), nullptr);
    EXPECT_EQ(m_store->FindVersion(u"1"), nullptr) << "a failed load leaves no version entry";
    ASSERT_FALSE(m_logger.Records().empty());
    EXPECT_EQ(m_logger.Records().back().level, kOrnLogLevelError);

    // The same reader and store are used again. Had the first failure been remembered, this load
    // would not answer Ok although the rebuilt archive now holds the file.
    Put("1/types/common.xml", kCommonTypes);
    BuildArchive();
    EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"common"), rc::Ok);
    EXPECT_NE(Group(u"1", u"common"), nullptr);
}

TEST_F(ReaderTest, GroupWithMixedOrEmptyTypesIsRefusedWhole)
{
    // Each body completes the type "broken". A type has to hold either values or patterns; one
    // with both and one with neither are refused with the same code and the same printed message,
    // as are elements that are present but empty.
    struct Case {
        const char* what;
        const char* body;
    } cases[] = {
        {"value and pattern in one type-value", "<type-value><value>a</value><regexp>b</regexp></type-value>"},
        {"value and pattern in two type-values",
         "<type-value><value>a</value></type-value><type-value><regexp>b</regexp></type-value>"},
        {"no type-value", "<desc>nothing</desc>"},
        {"only empty type-values", "<type-value><value></value></type-value><type-value/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases expect the same message, so without this a case could pass on the print of the
        // one before it.
        ClearPrinted();
        Put("1/types/bad.xml", std::string("<adt><type name=\"good\"><type-value><value>x</value></type-value></type>"
                                           "<type name=\"broken\">") +
                                   c.body + "</type></adt>");
        BuildArchive();
        EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"bad"), rc::BadData);
        EXPECT_EQ(Group(u"1", u"bad"), nullptr) << "the type stored before it goes with the group";
        EXPECT_TRUE(WasPrinted(u"CQADVXmlReader::LoadVarTypes - both regexp and enum types for value\n"));
    }
}

TEST_F(ReaderTest, RepeatedElementOrForeignRootRefusesTheGroup)
{
    // The code tells the refusals apart. A second value in one type-value, or a second desc in one
    // type, answers AlreadyExists; a root other than adt, or text that ends before its elements
    // are closed, answers BadData.
    struct Case {
        const char* document;
        OrnCode code;
    } cases[] = {
        {"<adt><type name=\"t\"><type-value><value>a</value><value>b</value></type-value></type></adt>",
         rc::AlreadyExists},
        {"<adt><type name=\"t\"><desc/><desc/><type-value><value>a</value></type-value></type></adt>",
         rc::AlreadyExists},
        {"<types><type name=\"t\"><type-value><value>a</value></type-value></type></types>", rc::BadData},
        {"<adt><type name=\"t\">", rc::BadData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        ClearPrinted();
        // Every round reuses the name g. That works because a refused group is not stored, so the
        // next load goes back to the archive instead of answering from the store.
        Put("1/types/g.xml", c.document);
        BuildArchive();
        EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"g"), c.code);
        EXPECT_EQ(Group(u"1", u"g"), nullptr);
        EXPECT_TRUE(WasPrinted(u"CQADVXmlReader::LoadVarTypes - load of data types for version: 1 and group: g failed\n"));
    }
}

TEST_F(ReaderTest, TamperedOrUnsignedArchiveIsRefusedAndNothingIsUsed)
{
    Put("1/types/common.xml", kCommonTypes);
    Put("struct.xml", kStruct);
    BuildArchive();
    TamperArchive();
    EXPECT_EQ(m_reader->LoadVarTypes(u"1", u"common"), rc::SignatureInvalid);
    // The archive is checked on both paths: types and structure are loaded by different methods,
    // and each has to refuse it by itself.
    EXPECT_EQ(m_reader->LoadStructure(), rc::SignatureInvalid);
    EXPECT_EQ(Group(u"1", u"common"), nullptr);

    // Building again replaces the altered archive, so the second half meets a missing signature
    // and nothing else. There the tests ask just for a negative code, which is how failures are
    // told from rc::Ok here.
    BuildArchive();
    RemoveSignature();
    EXPECT_LT(m_reader->LoadVarTypes(u"1", u"common"), 0);
    EXPECT_LT(m_reader->LoadStructure(), 0);
    EXPECT_EQ(Group(u"1", u"common"), nullptr);
}

TEST_F(ReaderTest, StructureInfoDescribesThePathToTheApplications)
{
    Put("struct.xml", kStruct);
    BuildArchive();
    ASSERT_EQ(m_reader->LoadStructure(), rc::Ok);
    const CQADStructureMap& top = m_store->StructureInfo();
    ASSERT_EQ(top.size(), 1u);
    const CQADStructureEntry& qev = top.at(u"qev");
    EXPECT_EQ(qev.kind, CQADStructureKind::SingleKey);
    // The element carries no is-device attribute, which comes out as 0; is-device="true" on the
    // inner object comes out as 1 below.
    EXPECT_EQ(qev.isDevice, 0);
    ASSERT_EQ(qev.children.size(), 1u);
    const CQADStructureEntry& devices = qev.children.at(u"devices");
    EXPECT_EQ(devices.kind, CQADStructureKind::OptionalKey);
    ASSERT_EQ(devices.children.size(), 1u);
    // The object inside devices has no id to be filed under, so its entry sits under the fixed key
    // x and the kind AnyKey says that the key is not to be taken literally.
    const CQADStructureEntry& device = devices.children.at(u"x");
    EXPECT_EQ(device.kind, CQADStructureKind::AnyKey);
    EXPECT_EQ(device.isDevice, 1);
    const CQADStructureEntry& apps = device.children.at(u"apps");
    EXPECT_EQ(apps.kind, CQADStructureKind::OptionalKey);
    ASSERT_EQ(apps.children.size(), 1u);
    // The app element is filed under x as well. Its kind Apps tells it from a device entry, and
    // the map ends here: what lies below an application is described by its own definition.
    EXPECT_EQ(apps.children.at(u"x").kind, CQADStructureKind::Apps);
    EXPECT_TRUE(apps.children.at(u"x").children.empty());
}

TEST_F(ReaderTest, StructureWithForeignRootOrBrokenAttributeIsRefused)
{
    // In order: a foreign root, an attribute without a name, an attribute holding an unknown
    // element, and an attribute holding two elements.
    for (const char* document : {"<struct id=\"qev\"/>", "<object id=\"qev\"><attribute/></object>",
                                 "<object id=\"qev\"><attribute name=\"a\"><thing/></attribute></object>",
                                 "<object id=\"qev\"><attribute name=\"a\"><app/><app/></attribute></object>"}) {
        SCOPED_TRACE(document);
        // Each round starts with an empty map, so that whatever an earlier round left there cannot
        // influence this result.
        m_store->StructureInfo().clear();
        Put("struct.xml", document);
        BuildArchive();
        EXPECT_EQ(m_reader->LoadStructure(), rc::BadData);
    }
}

// Refusals of an application definition: the inner message (if the format
// has one) and the load's own message are printed, and nothing is stored.
TEST_F(ReaderTest, RefusedApplicationDefinitionsPrintTheirMessages)
{
    // Opens the add element with a valid using-type, so that a case built on it fails for its
    // object part. For "no object" the document is just this head and the closing tag. The cases
    // about the root and about using-type itself spell out their whole document.
    const std::string head = "<add><using-type id=\"common\" version=\"1\"/>";
    struct Case {
        const char* what;
        std::string document;
        const char16_t* message; // null: the format gives none
    } cases[] = {
        {"two objects", head + "<object mandatory=\"true\"/><object mandatory=\"true\"/></add>",
         u"CQADVXmlReader::LoadAddXmlTag - xml contains more hat one object element\n"},
        {"no object", head + "</add>", u"CQADVXmlReader::LoadAddXmlTag - xml contains no object element\n"},
        {"foreign root", "<definition/>", nullptr},
        {"using-type without version", "<add><using-type id=\"common\"/><object mandatory=\"true\"/></add>", nullptr},
        {"object without mandatory", head + "<object/></add>",
         u"CQADVXmlReader::LoadObjectXmlTag - attribute mandatory is missing\n"},
        {"object holding another element", head + "<object mandatory=\"true\"><value/></object></add>",
         u"CQADVXmlReader::LoadObjectXmlTag - object element contains element: \"value\"\n"},
        {"attribute without name",
         head + "<object mandatory=\"true\"><attribute mandatory=\"true\"><value>x</value></attribute></object></add>",
         u"CQADVXmlReader::LoadObjectXmlTag - object element is missing attribute \"name\"\n"},
        {"attribute without mandatory",
         head + "<object mandatory=\"true\"><attribute name=\"a\"><value>x</value></attribute></object></add>", nullptr},
        {"attribute with two elements",
         head + "<object mandatory=\"true\"><attribute name=\"a\" mandatory=\"true\"><value>x</value><value>y</value>"
                "</attribute></object></add>",
         u"CQADVXmlReader::LoadAttributeXmlTag - attribute element does not contain child exactly one element\n"},
        {"attribute with a foreign element",
         head + "<object mandatory=\"true\"><attribute name=\"a\" mandatory=\"true\"><list/></attribute></object></add>",
         u"CQADVXmlReader::LoadAttributeXmlTag - attribute element does not contain exactly one child element\n"},
        {"value with type and text",
         head + "<object mandatory=\"true\"><attribute name=\"a\" mandatory=\"true\"><value type=\"color\">red</value>"
                "</attribute></object></add>",
         u"CQADVXmlReader::LoadValueXmlTag - attribute element does not contain child exactly one element\n"},
        {"empty value",
         head + "<object mandatory=\"true\"><attribute name=\"a\" mandatory=\"true\"><value/></attribute></object></add>",
         u"CQADVXmlReader::LoadValueXmlTag - attribute element does not contain child exactly one element\n"},
        {"is-index outside an array",
         head + "<object mandatory=\"true\"><attribute name=\"a\" mandatory=\"true\" is-index=\"true\"><value>x</value>"
                "</attribute></object></add>",
         u"CQADVXmlReader::LoadObjectXmlTag - object element in this context cant have \"is-index\" set to true\n"},
        {"is-index without a constant",
         head + "<object mandatory=\"true\"><attribute name=\"list\" mandatory=\"true\"><array mandatory=\"true\">"
                "<object mandatory=\"true\"><attribute name=\"id\" mandatory=\"true\"><value type=\"code\"/></attribute>"
                "<attribute name=\"kind\" mandatory=\"true\" is-index=\"true\"><value type=\"code\"/></attribute>"
                "</object></array></attribute></object></add>",
         u"CQADVXmlReader::LoadObjectXmlTag - object element attribute with attribute \"is-index\" set to true must "
         u"have single value\n"},
        {"object member whose id does not match",
         head + "<object mandatory=\"true\"><attribute name=\"local_data\" mandatory=\"true\"><object mandatory=\"true\">"
                "<attribute name=\"id\" mandatory=\"true\"><value>other</value></attribute></object></attribute>"
                "</object></add>",
         u"CQADVXmlReader::PreloadObjectXmlTag - value of id attribute and name of parent attribute does not match\n"},
        {"array without mandatory",
         head + "<object mandatory=\"true\"><attribute name=\"list\" mandatory=\"true\"><array/></attribute></object>"
                "</add>",
         u"CQADVXmlReader::LoadArrayXmlTag - mandatory attribute is missing\n"},
        {"array with a foreign element",
         head + "<object mandatory=\"true\"><attribute name=\"list\" mandatory=\"true\"><array mandatory=\"true\">"
                "<item/></array></attribute></object></add>",
         u"CQADVXmlReader::LoadArrayXmlTag - invalid element of array element : \"item\"\n"},
        {"array element without id",
         head + "<object mandatory=\"true\"><attribute name=\"list\" mandatory=\"true\"><array mandatory=\"true\">"
                "<object mandatory=\"true\"><attribute name=\"kind\" mandatory=\"true\"><value>a</value></attribute>"
                "</object></array></attribute></object></add>",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearPrinted();
        Put("1/app/app.xml", c.document);
        BuildArchive();
        EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"1", u"app"), rc::BadData);
        EXPECT_EQ(App(u"1", u"app"), nullptr);
        // The whole list is compared, so order and number count: "no object" must print its inner
        // message and then the load's own, "foreign root" the load's own alone. An extra print
        // fails the case too, which is why the list is cleared each round.
        std::vector<std::u16string> expected;
        if (c.message != nullptr) {
            expected.emplace_back(c.message);
        }
        expected.emplace_back(
            u"CQADVXmlReader::LoadAppDataDefinitions - load of data definition for version: 1 and app: app failed\n");
        EXPECT_EQ(Printed(), expected);
    }
    // Beside the prints: error records with the code alone, never a text
    // (names in definitions come from application data).
    ASSERT_FALSE(m_logger.Records().empty());
    // The logger is not cleared between the cases, so this loop looks at the records of all of
    // them.
    for (const auto& record : m_logger.Records()) {
        EXPECT_EQ(record.level, kOrnLogLevelError);
        EXPECT_TRUE(record.texts.empty());
    }
}

TEST_F(ReaderTest, MissingApplicationFileIsPrinted)
{
    Put("struct.xml", kStruct);
    BuildArchive();
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"7", u"absent"), rc::FileNotFound);
    // Comparing with a list of one text shows that an absent file has its own message and that the
    // general "load of data definition" message does not follow it.
    EXPECT_EQ(Printed(), std::vector<std::u16string>{u"CQADVXmlReader::LoadAppDataDefinitions - no definition xml "
                                                     u"found for version: 7 and app: absent failed\n"});
}

TEST_F(ReaderTest, DefinitionBecomesRulesWithDescriptionsIgnored)
{
    // The first desc holds an object element. Were descriptions read, this definition would have
    // two objects and be refused, as the "two objects" case above is.
    Put("1/app/app.xml", R"(<add>
  <desc>top <object mandatory="true"/></desc>
  <using-type id="common" version="1"/>
  <using-type id="extra" version="2"><desc>x</desc></using-type>
  <object mandatory="true">
    <desc>the app</desc>
    <attribute name="id" mandatory="true"><desc>id</desc><value>app</value></attribute>
    <attribute name="color" mandatory="false"><value type="color"/></attribute>
    <attribute name="phone" mandatory="local"><value type="code"/></attribute>
    <attribute name="blob" mandatory="alwaysValid"><value type="code"/></attribute>
    <attribute name="odd" mandatory="yes"><value type="code"/></attribute>
    <attribute name="local_data" mandatory="true">
      <object mandatory="true"><desc>d</desc>
        <attribute name="name" mandatory="true"><value type="code"/></attribute>
      </object>
    </attribute>
    <attribute name="list" mandatory="true">
      <array mandatory="false">
        <value type="code"/>
        <object mandatory="true">
          <attribute name="id" mandatory="true"><value type="code"/></attribute>
          <attribute name="kind" mandatory="true" is-index="true"><value>a</value></attribute>
        </object>
        <object mandatory="false">
          <attribute name="id" mandatory="true"><value type="code"/></attribute>
          <attribute name="kind" mandatory="true" is-index="true"><value>b</value></attribute>
        </object>
        <object mandatory="true">
          <attribute name="id" mandatory="true"><value>fixed</value></attribute>
        </object>
      </array>
    </attribute>
  </object>
</add>)");
    BuildArchive();
    ASSERT_EQ(m_reader->LoadAppDataDefinitions(u"1", u"app"), rc::Ok) << (Printed().empty() ? "" : "printed");
    const CQADAppDefinition* app = App(u"1", u"app");
    ASSERT_NE(app, nullptr);
    using Pair = std::pair<std::u16string, std::u16string>;
    // The pairs are id first, version second, in the order of the document.
    EXPECT_EQ(app->usingTypes, (std::vector<Pair>{{u"common", u"1"}, {u"extra", u"2"}}));
    const CQADRule& root = app->root;
    EXPECT_EQ(root.kind, CQADRuleKind::Object);
    EXPECT_EQ(root.mandatory, CQADMandatory::Required);
    // The seven are id, color, phone, blob, odd, local_data and list; the desc inside the object
    // adds no child.
    ASSERT_EQ(root.children.size(), 7u);
    // A value with text becomes a Constant keyed by that text, here "app". A value with a type
    // becomes a Value keyed by the type's name, which is why color appears twice in a row further
    // down.
    EXPECT_EQ(root.children.at(u"id").children.at(u"app").kind, CQADRuleKind::Constant);
    EXPECT_EQ(root.children.at(u"id").children.at(u"app").mandatory, CQADMandatory::Required);
    EXPECT_EQ(root.children.at(u"color").mandatory, CQADMandatory::Optional);
    EXPECT_EQ(root.children.at(u"color").children.at(u"color").kind, CQADRuleKind::Value);
    EXPECT_EQ(root.children.at(u"phone").mandatory, CQADMandatory::LocalRequired);
    EXPECT_EQ(root.children.at(u"blob").mandatory, CQADMandatory::AlwaysValid);
    // The definition says "yes", which is none of the words with a meaning of their own, and the
    // result is Optional rather than a refusal.
    EXPECT_EQ(root.children.at(u"odd").mandatory, CQADMandatory::Optional);

    // An object member without id demands the element keyed by its name
    // whose id holds that name.
    const CQADRule& localData = root.children.at(u"local_data");
    ASSERT_EQ(localData.children.size(), 1u);
    const CQADRule& element = localData.children.at(u"local_data");
    EXPECT_EQ(element.kind, CQADRuleKind::Object);
    // The definition lists name alone; the second child is the id that the reader adds.
    ASSERT_EQ(element.children.size(), 2u);
    const CQADRule& id = element.children.at(u"id");
    EXPECT_EQ(id.mandatory, CQADMandatory::Required);
    ASSERT_EQ(id.children.size(), 1u);
    EXPECT_EQ(id.children.at(u"local_data").kind, CQADRuleKind::Constant);
    EXPECT_EQ(element.children.at(u"name").children.at(u"code").kind, CQADRuleKind::Value);

    // The array: an optional attribute stays optional, the values and the
    // elements become its children.
    const CQADRule& list = root.children.at(u"list");
    // The attribute says true but its array says false, and Optional is the result: a required
    // attribute does not make an optional array required.
    EXPECT_EQ(list.mandatory, CQADMandatory::Optional);
    ASSERT_EQ(list.children.size(), 4u);
    EXPECT_EQ(list.children.at(u"code").kind, CQADRuleKind::Value);
    for (const char16_t* key : {u"a", u"b"}) {
        // The ids of these two elements are typed values and give no fixed key. The attribute
        // marked is-index does: its constant "a" or "b" becomes the key, and its name "kind" is
        // kept as indexName.
        const CQADRule& indexed = list.children.at(key);
        EXPECT_EQ(indexed.kind, CQADRuleKind::Indexed);
        EXPECT_EQ(indexed.indexName, u"kind");
    }
    // Whether an element is required comes from its own object tag, true for a and false for b,
    // not from the array around them.
    EXPECT_EQ(list.children.at(u"a").mandatory, CQADMandatory::Required);
    EXPECT_EQ(list.children.at(u"b").mandatory, CQADMandatory::Optional);
    // This element has no is-index attribute, so its constant id "fixed" serves as the key and the
    // kind is plain Object.
    EXPECT_EQ(list.children.at(u"fixed").kind, CQADRuleKind::Object);
    EXPECT_TRUE(Printed().empty());

    // Stored once: a second load needs no archive.
    std::filesystem::remove(ModuleFolder() + "/add.zip");
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"1", u"app"), rc::Ok);
}

// Versions are named by application data: one whose files the archive does
// not hold must cost no lasting place, or made-up names would fill the cap
// and lock real versions out until restart. Real versions are still capped.
TEST_F(ReaderTest, OnlyVersionsTheArchiveHoldsTakeAPlaceAndTheyAreCapped)
{
    const std::string app = "<add><object mandatory=\"true\"/></add>";
    // The bound is inclusive on purpose: it makes versions r0 up to r followed by the cap itself,
    // one more than the store may hold, and the last one is kept for the refusal below.
    for (std::size_t i = 0; i <= kCQADMaxVersions; ++i) {
        Put("r" + std::to_string(i) + "/app/app.xml", app);
    }
    Put("r0/types/common.xml", kCommonTypes);
    BuildArchive();
    // Twice as many names as there are places, each tried through both load methods. If either one
    // left an entry behind, the check for an empty version list below would fail.
    for (std::size_t i = 0; i < 2 * kCQADMaxVersions; ++i) {
        const std::u16string madeUp = validatortest::Widen("m" + std::to_string(i));
        EXPECT_EQ(m_reader->LoadAppDataDefinitions(madeUp.c_str(), u"app"), rc::FileNotFound);
        EXPECT_EQ(m_reader->LoadVarTypes(madeUp.c_str(), u"common"), rc::FileNotFound);
    }
    // A real version that lacks the one file asked for takes no place either.
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"r1", u"absent"), rc::FileNotFound);
    // Version r1 has an application file, but the types file was put under r0 alone.
    EXPECT_EQ(m_reader->LoadVarTypes(u"r1", u"common"), rc::FileNotFound);
    EXPECT_TRUE(m_store->Versions().empty());

    // Here r0 takes its place through a type group. The first round of the loop then adds an
    // application to that same entry, so r0 counts once and the loop ends with exactly
    // kCQADMaxVersions versions.
    EXPECT_EQ(m_reader->LoadVarTypes(u"r0", u"common"), rc::Ok);
    for (std::size_t i = 0; i < kCQADMaxVersions; ++i) {
        const std::u16string real = validatortest::Widen("r" + std::to_string(i));
        EXPECT_EQ(m_reader->LoadAppDataDefinitions(real.c_str(), u"app"), rc::Ok) << i;
        EXPECT_NE(App(real, u"app"), nullptr);
    }
    // Adding the application to r0 must not have replaced the entry that held its types.
    EXPECT_NE(Group(u"r0", u"common"), nullptr);
    const std::u16string oneTooMany = validatortest::Widen("r" + std::to_string(kCQADMaxVersions));
    // The file for this version is in the archive, so the full store is the reason for the
    // refusal. The made-up name below still gets FileNotFound although the store is full.
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(oneTooMany.c_str(), u"app"), rc::CapacityExceeded);
    EXPECT_EQ(m_store->Versions().size(), kCQADMaxVersions);
    // Made-up names still cost nothing and answer what they are.
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"made up", u"app"), rc::FileNotFound);
    EXPECT_EQ(m_reader->LoadAppDataDefinitions(u"r0", u"app"), rc::Ok) << "known versions keep working";
}

} // namespace
