/*
 * Feeds small XML documents to ParseVarTypes and checks the returned code together with the types
 * left in the vector. The cases cover how text is delivered, which unknown parts are skipped, what
 * stops a parse and what then remains, and how the root's spec changes matching. The last test
 * leaves variable types aside and drives ParseXmlWithBinding with a small binding of its own, to
 * check required and repeated parts.
 */
#include "base/components/OrnFrameworkObject.h"
#include "base/streams/OrnMemoryStream.h"
#include "validator/ParseVarTypes.h"
#include "validator/XmlBinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ParseVarTypesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitFrameworkObject(), rc::Ok); }

    // The default spec is lenient and names no root, so the root must then be "adt".
    static OrnCode Parse(const std::string& xml, std::vector<CQADVarType>& types, const XmlElementSpec& spec = {})
    {
        OrnMemoryStream stream(xml.data(), xml.size());
        return ParseVarTypes(&stream, types, spec);
    }
};

TEST_F(ParseVarTypesTest, FillsTypesAndValuesAsDelivered)
{
    std::vector<CQADVarType> types;
    ASSERT_EQ(Parse(R"(<adt version="3">
  <type name="color" extra="ignored">
    <desc>Paint &amp; more</desc>
    <type-value><value> red </value><desc>warm</desc></type-value>
    <type-value><regexp><![CDATA[[a-z]+<]]></regexp></type-value>
    <type-value/>
  </type>
  <type><type-value><value>x</value></type-value></type>
</adt>)",
                    types),
              rc::Ok);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name, u"color");
    EXPECT_EQ(types[0].desc, u"Paint & more");
    ASSERT_EQ(types[0].values.size(), 3u);
    EXPECT_EQ(types[0].values[0].value, u" red ") << "not trimmed";
    EXPECT_EQ(types[0].values[0].desc, u"warm");
    // The CDATA opener ends with its own bracket, so the next bracket already belongs to the text,
    // and the "<" inside is a plain character.
    EXPECT_EQ(types[0].values[1].regexp, u"[a-z]+<");
    EXPECT_TRUE(types[0].values[2].value.empty());
    EXPECT_EQ(types[1].name, u"") << "a missing name is the empty name";
}

TEST_F(ParseVarTypesTest, UnknownElementsAreSkippedWithTheirSubtree)
{
    std::vector<CQADVarType> types;
    // The inner "zz" sits in an element also named value, but it goes with the skipped x and does
    // not count as a repeat. The value attribute on type-value does not fill the field either;
    // only the element does.
    ASSERT_EQ(Parse("<adt><junk><type name=\"hidden\"><type-value><value>h</value></type-value></type></junk>"
                    "<type name=\"t\">stray<type-value value=\"attr\"><value>ab<x><value>zz</value></x>cd</value>"
                    "</type-value><other/></type><more/></adt>",
                    types),
              rc::Ok);
    ASSERT_EQ(types.size(), 1u) << "neither the skipped subtree nor a trial item leaves an item";
    EXPECT_EQ(types[0].name, u"t");
    ASSERT_EQ(types[0].values.size(), 1u);
    EXPECT_EQ(types[0].values[0].value, u"abcd") << "text around a skipped element joins";
    EXPECT_TRUE(types[0].desc.empty()) << "text directly in a type is dropped";
}

TEST_F(ParseVarTypesTest, RepeatedOrForeignElementsStopTheParse)
{
    // An empty element counts as an occurrence, so two bare desc elements already give
    // AlreadyExists. In the last case the input ends while "a" is open: "z" was complete and
    // stays, "a" is dropped, and the code is BadData.
    const struct {
        const char* document;
        OrnCode code;
        std::size_t kept; // types left in the result
    } cases[] = {
        {"<types/>", rc::BadData, 0},
        {"<adt><type name=\"a\"><desc/><desc/></type></adt>", rc::AlreadyExists, 0},
        {"<adt><type name=\"a\"><type-value><value/><value/></type-value></type></adt>", rc::AlreadyExists, 0},
        {"<adt><type name=\"a\"><type-value><regexp>1</regexp><regexp>2</regexp></type-value></type></adt>",
         rc::AlreadyExists, 0},
        // A finished type stays; the one whose element had not ended goes.
        {"<adt><type name=\"z\"/><type name=\"a\"><type-value><desc/><desc/></type-value></type></adt>",
         rc::AlreadyExists, 1},
        {"<adt><type name=\"z\"/><type name=\"a\">", rc::BadData, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<CQADVarType> types;
        EXPECT_EQ(Parse(c.document, types), c.code);
        // Stops the test on a wrong count, so that types[0] below is never read from an empty
        // vector.
        ASSERT_EQ(types.size(), c.kept);
        if (c.kept == 1) {
            EXPECT_EQ(types[0].name, u"z");
        }
    }
}

TEST_F(ParseVarTypesTest, StrictSpecRefusesUnknownElementsAndAttributes)
{
    XmlElementSpec strict;
    // Strictness covers the root only: an unknown child or attribute of adt is now BadData, where
    // the default spec skips it.
    strict.lenient = false;
    std::vector<CQADVarType> types;
    EXPECT_EQ(Parse("<adt><type name=\"t\"/></adt>", types, strict), rc::Ok);
    for (const char* document : {"<adt><junk/></adt>", "<adt version=\"1\"/>"}) {
        SCOPED_TRACE(document);
        types.clear();
        EXPECT_EQ(Parse(document, types, strict), rc::BadData);
    }
    // Items are matched by a fresh, lenient spec of their own.
    for (const char* document : {"<adt><type name=\"t\"><junk/></type></adt>",
                                 "<adt><type name=\"t\" other=\"1\"/></adt>"}) {
        SCOPED_TRACE(document);
        types.clear();
        EXPECT_EQ(Parse(document, types, strict), rc::Ok);
    }
    // An attribute the spec declares is accepted without effect.
    strict.attributes.emplace_back(u"version", u"1");
    types.clear();
    EXPECT_EQ(Parse("<adt version=\"9\"/>", types, strict), rc::Ok);
    // The root matched by the spec's name instead of the binding's.
    XmlElementSpec renamed;
    // A name in the spec replaces the binding's own name and does not add to it, so "adt" is
    // refused below.
    renamed.names.push_back(u"types");
    EXPECT_EQ(Parse("<types><type name=\"t\"/></types>", types, renamed), rc::Ok);
    EXPECT_EQ(Parse("<adt/>", types, renamed), rc::BadData);
}

// A required text element that never came fails the root's Validate.
struct Person {
    std::u16string name;
    std::u16string nick;
};

TEST_F(ParseVarTypesTest, RootValidateChecksRequiredParts)
{
    CQXmlElementBinding person(u"person");
    ASSERT_EQ(person.AddTextElement(u"name", &Person::name), rc::Ok);
    ASSERT_EQ(person.AddAttribute(u"nick", &Person::nick), rc::Ok);
    // LastChild is the part added last, here nick, so this line must directly follow AddAttribute.
    // The name element stays required.
    person.LastChild().spec.optional = true;
    // Presence is what counts for a required element: an empty name passes, a missing one is
    // BadData. A name given as an attribute does not stand in for the element.
    const struct {
        const char* document;
        OrnCode code;
    } cases[] = {
        {"<person><name>Ann</name></person>", rc::Ok},
        {"<person nick=\"a\"><name/></person>", rc::Ok},
        {"<person nick=\"a\"/>", rc::BadData},
        {"<person><name>a</name><name>b</name></person>", rc::AlreadyExists},
        {"<person name=\"attribute form is not offered\"/>", rc::BadData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // The record is new for each document but the binding is shared, so an occurrence of name
        // remembered from the first document would make the second one fail.
        Person record;
        OrnMemoryStream stream(c.document, std::char_traits<char>::length(c.document));
        EXPECT_EQ(ParseXmlWithBinding(person, &stream, &record, XmlElementSpec{}), c.code);
    }
}

} // namespace
