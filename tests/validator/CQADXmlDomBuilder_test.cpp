/*
 * Checks how XML text becomes a CQADXmlElement tree and which error code a bad or oversized
 * document gets. Build wraps a string in a memory stream and passes it to BuildXmlDom; one test
 * calls the builder's event methods directly, and another feeds ParseXmlStream with a handler that
 * stores nothing. As an independent check, ToJson writes a tree as JSON and a Python script
 * compares it with what minidom makes of the same bytes, so that test needs a working Python and a
 * writable temporary folder. Children and texts live in separate lists, and their position numbers
 * are what restores document order.
 */
#include "base/components/OrnFrameworkObject.h"
#include "base/streams/OrnMemoryStream.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"
#include "tests/validator/DefinitionsArchive.h"
#include "validator/CQADXmlDomBuilder.h"
#include "validator/ParseXmlStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using validatortest::RunTool;

class DomBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitFrameworkObject(), rc::Ok); }

    static OrnCode Build(const std::string& xml, CQADXmlElement& root)
    {
        OrnMemoryStream stream(xml.data(), xml.size());
        return BuildXmlDom(&stream, root);
    }
};

// The element as JSON: [name, [[attribute, value]...], [content...]], with
// adjacent text chunks joined (a comment ends a chunk) and every unit
// outside printable ASCII escaped.
void AppendJsonText(std::string& out, const std::u16string& text)
{
    out += '"';
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    out += '"';
}

std::string ToJson(const CQADXmlElement& e)
{
    std::string out = "[";
    AppendJsonText(out, e.name);
    out += ",[";
    bool first = true;
    for (const auto& [name, value] : e.attributes) {
        out += first ? "[" : ",[";
        first = false;
        AppendJsonText(out, name);
        out += ',';
        AppendJsonText(out, value);
        out += ']';
    }
    out += "],[";
    std::size_t c = 0;
    std::size_t t = 0;
    first = true;
    std::u16string pending;
    auto flush = [&] {
        // Skipping empty text matches the script, which ignores nodes without data. An empty
        // string on one side only would make equal trees compare as different.
        if (!pending.empty()) {
            out += first ? "" : ",";
            first = false;
            AppendJsonText(out, pending);
            pending.clear();
        }
    };
    while (c < e.children.size() || t < e.texts.size()) {
        // Merges the two lists by position. For "<a>x<b/>y</a>" the text x (0) comes before b (1),
        // and y (2) is taken once the children have run out, giving
        // ["a",[],["x",["b",[],[]],"y"]]. Text is only collected here and written by flush before
        // a child or at the end, so neighbouring chunks become one string.
        if (t < e.texts.size() && (c == e.children.size() || e.texts[t].position < e.children[c].position)) {
            pending += e.texts[t++].text;
        } else {
            flush();
            out += first ? "" : ",";
            first = false;
            out += ToJson(e.children[c++]);
        }
    }
    flush();
    return out + "]]";
}

// Python's minidom, comments and processing instructions dropped and
// normalize()d, written in the same shape; attributes in UTF-16LE byte
// order, the key order of our maps.
constexpr char kMinidom[] = R"PY(
import json, sys, xml.dom.minidom as m
doc = m.parse(sys.argv[1])
def strip(n):
    for c in list(n.childNodes):
        if c.nodeType in (c.COMMENT_NODE, c.PROCESSING_INSTRUCTION_NODE):
            n.removeChild(c)
        elif c.nodeType == c.ELEMENT_NODE:
            strip(c)
strip(doc.documentElement)
doc.normalize()
def conv(e):
    attrs = sorted([[k, v] for k, v in e.attributes.items()], key=lambda kv: kv[0].encode('utf-16-le'))
    content = []
    for c in e.childNodes:
        if c.nodeType == c.ELEMENT_NODE:
            content.append(conv(c))
        elif c.data:
            if content and isinstance(content[-1], str):
                content[-1] += c.data
            else:
                content.append(c.data)
    return [e.tagName, attrs, content]
ours = json.load(open(sys.argv[2]))
theirs = conv(doc.documentElement)
print("same" if ours == theirs else "ours:   " + json.dumps(ours) + "\ntheirs: " + json.dumps(theirs))
)PY";

TEST_F(DomBuilderTest, AgreesWithMinidom)
{
    // The second document also tests attribute order: \xC4\x80 is U+0100, whose UTF-16LE bytes 00
    // 01 sort before the 61 00 of "a", although its code point is larger.
    const char* documents[] = {
        "<a>x<b/>y</a>",
        "<r xmlns:p=\"urn:x\" z=\"1\" a=\"2\" \xC4\x80=\"3\" p:q=\"4\"><p:c>t&amp;u&lt;&#x263A;&#128512;</p:c>"
        "<!-- note -->tail<![CDATA[<raw> & ]]>more</r>",
        "<!DOCTYPE r [<!ENTITY e \"ent<i>t</i>y\">]><r>&e;!<?pi data?>after</r>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <s k=\"a&quot;b&#10;c\" l=\"x\ny\"/>\n  <s/>\r\n</r>\n",
        "<add><using-type id=\"common\" version=\"1\"/><object mandatory=\"true\"><attribute name=\"id\">"
        "<value>app</value></attribute><desc>one <b>two</b> three</desc></object></add>",
        "<a>\xE2\x82\xAC<b>\xF0\x9F\x98\x80<c>d</c>e</b>f<g/><h>i</h></a>",
    };
    TempDir folder;
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        CQADXmlElement root;
        ASSERT_EQ(Build(document, root), rc::Ok);
        // Each temporary stream is closed at the end of its statement, so the files are complete
        // before Python starts. Binary mode keeps the \r\n in one of the documents as it is, so
        // both parsers see the same bytes.
        std::ofstream(folder.Path() + "/doc.xml", std::ios::binary) << document;
        std::ofstream(folder.Path() + "/ours.json", std::ios::binary) << ToJson(root);
        std::ofstream(folder.Path() + "/check.py") << kMinidom;
        std::string verdict;
        // With 2>&1 a Python traceback lands in the verdict too, and a failing run shows its cause
        // in the test message.
        ASSERT_EQ(RunTool(PythonCommand() + " " + folder.Path() + "/check.py " + folder.Path() + "/doc.xml " +
                              folder.Path() + "/ours.json 2>&1",
                          &verdict),
                  0)
            << verdict;
        EXPECT_EQ(verdict, "same\n");
    }
}

TEST_F(DomBuilderTest, ContentPositionsInterleaveChildrenAndTexts)
{
    CQADXmlElement root;
    // The root starts with a name, an attribute and a child of its own, so the size checks below
    // fail if building merely adds to what is there.
    root.name = u"old";
    root.attributes[u"stale"] = u"1";
    root.children.emplace_back().name = u"stale";
    ASSERT_EQ(Build("<a z=\"1\" b=\"2\">x<b/>y<c k=\"v\"></c></a>", root), rc::Ok);
    EXPECT_EQ(root.name, u"a");
    EXPECT_EQ(root.position, 0u);
    ASSERT_EQ(root.children.size(), 2u) << "the old tree is replaced";
    EXPECT_EQ(root.children[0].name, u"b");
    EXPECT_EQ(root.children[0].position, 1u);
    EXPECT_EQ(root.children[1].position, 3u);
    ASSERT_EQ(root.texts.size(), 2u);
    EXPECT_EQ(root.texts[0].text, u"x");
    EXPECT_EQ(root.texts[0].position, 0u);
    EXPECT_EQ(root.texts[1].text, u"y");
    EXPECT_EQ(root.texts[1].position, 2u);
    EXPECT_TRUE(root.children[0].children.empty());
    EXPECT_TRUE(root.children[0].texts.empty()) << "a self-closing element has no content";
    EXPECT_TRUE(root.children[1].texts.empty()) << "attributes only: no text chunk";
    ASSERT_EQ(root.attributes.size(), 2u);
    EXPECT_EQ(root.attributes.begin()->first, u"b") << "key order, not document order";
}

TEST_F(DomBuilderTest, EventsOutOfOrderAreRefused)
{
    CQADXmlElement root;
    CQADXmlDomBuilder builder;
    OrnMemoryStream empty;
    // Parse sets the builder up; the empty document itself is ill-formed.
    EXPECT_EQ(builder.Parse(&empty, root), rc::BadData);
    // From here on the test plays the parser. The events still write into root, the tree given to
    // Parse, even though that parse failed, so root has to outlive the calls.
    ASSERT_EQ(builder.StartElement(u"a"), rc::Ok);
    EXPECT_EQ(builder.Attribute(u"a", u"k", u"1"), rc::Ok);
    EXPECT_EQ(builder.Attribute(u"a", u"k", u"2"), rc::AlreadyPresent) << "a repeated attribute";
    EXPECT_EQ(root.attributes.at(u"k"), u"2") << "keeps its last value";
    // An attribute must name the element that is open at that moment, here "a".
    EXPECT_EQ(builder.Attribute(u"other", u"k", u"3"), rc::BadData);
    ASSERT_EQ(builder.StartElement(u"b"), rc::Ok);
    EXPECT_EQ(builder.EndElement(u"a"), rc::BadData) << "not the innermost element";
    // A name that merely begins with the open element's name must not close it.
    EXPECT_EQ(builder.EndElement(u"bb"), rc::BadData);
    EXPECT_EQ(builder.EndElement(u"b"), rc::Ok);
    EXPECT_EQ(builder.EndElement(u"a"), rc::Ok);
    EXPECT_EQ(builder.EndElement(u"a"), rc::BadData) << "nothing open";
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].name, u"b");
}

TEST_F(DomBuilderTest, IllFormedDeepAndExplosiveDocumentsAreRefused)
{
    std::string deep;
    for (int i = 0; i < 257; ++i) {
        deep += "<d>";
    }
    for (int i = 0; i < 257; ++i) {
        deep += "</d>";
    }
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            bomb += "&l" + std::to_string(i - 1) + ";";
        }
        bomb += "\">";
    }
    // Each level refers ten times to the one below, so &l9; stands for 10^9 copies of l0 in a
    // document of very modest size. The limit has to act during expansion, not on the input
    // length.
    bomb += "]><r>&l9;</r>";
    const struct {
        const char* what;
        std::string document;
        OrnCode code;
    } cases[] = {
        {"unclosed", "<a><b></a>", rc::BadData},
        {"no end", "<a>", rc::BadData},
        {"empty", "", rc::BadData},
        {"two roots", "<a/><b/>", rc::BadData},
        {"repeated attribute", "<a x=\"1\" x=\"2\"/>", rc::BadData},
        {"undeclared entity", "<a>&nothing;</a>", rc::BadData},
        {"bad encoding", "<a>\xC3\x28</a>", rc::BadData},
        {"nesting past the limit", deep, rc::LimitExceeded},
        {"entity expansion bomb", bomb, rc::LimitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CQADXmlElement root;
        EXPECT_EQ(Build(c.document, root), c.code);
    }
    CQADXmlElement root;
    // Cuts one "<d>" (3 characters) from the front and one "</d>" (4) from the end, hence size
    // minus 7. That turns 257 levels into 256 and pins the limit from both sides.
    EXPECT_EQ(Build(deep.substr(3, deep.size() - 7), root), rc::Ok) << "256 levels are fine";
}

// Each element and attribute becomes a record many times its text's size:
// 15 MiB of "<e/>" took 30 s and 686 MB to build. The reader that feeds
// every handler bounds their counts; the attribute cases count through a
// handler that keeps nothing, the builder shows that the code reaches it.
TEST_F(DomBuilderTest, DocumentsPastTheElementOrAttributeCountAreRefused)
{
    // `count` elements (the root is one), `perElement` attributes on each
    // up to `attributes` in all.
    const auto document = [](std::uint64_t count, std::uint64_t attributes, std::uint64_t perElement) {
        // The root's tag stays open until its attributes are written, so count must be at least 1.
        // The counter a runs on across elements: document(3, 5, 2) gives <r a0="" a1=""><e a0=""
        // a1=""/><e a0=""/></r>.
        std::string xml = "<r";
        for (std::uint64_t i = 0, a = 0; i < count; ++i) {
            xml += i == 0 ? "" : "<e";
            for (std::uint64_t j = 0; j < perElement && a < attributes; ++j, ++a) {
                xml += " a" + std::to_string(j) + "=\"\"";
            }
            xml += i == 0 ? ">" : "/>";
        }
        return xml + "</r>";
    };
    // Enough elements to hold one attribute more than the limit at 64 each, with one to spare.
    // Were the limit 1000, this would be 15 + 2 = 17 elements with room for 1088. The result must
    // stay within kMaxXmlElements, or the element limit would answer first.
    const std::uint64_t enough = kMaxXmlAttributes / 64 + 2;
    const struct {
        const char* what;
        std::string document;
        OrnCode code;
    } cases[] = {
        {"elements up to the limit", document(kMaxXmlElements, 0, 0), rc::Ok},
        {"one element too many", document(kMaxXmlElements + 1, 0, 0), rc::LimitExceeded},
        {"attributes up to the limit", document(enough, kMaxXmlAttributes, 64), rc::Ok},
        {"one attribute too many", document(enough, kMaxXmlAttributes + 1, 64), rc::LimitExceeded},
        {"too many attributes on one element", document(1, kMaxXmlAttributes + 1, kMaxXmlAttributes + 1),
         rc::LimitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrnMemoryStream stream(c.document.data(), c.document.size());
        CQXmlSaxHandler keepsNothing;
        EXPECT_EQ(ParseXmlStream(&stream, &keepsNothing), c.code);
    }
    CQADXmlElement root;
    EXPECT_EQ(Build(document(kMaxXmlElements + 1, 0, 0), root), rc::LimitExceeded);
    // The root counts towards the limit, so one child fewer than the limit exists. The refused
    // build leaves its partial tree in root, which a caller must not take for a whole document.
    EXPECT_EQ(root.children.size(), kMaxXmlElements - 1) << "nothing past the limit was built";
}

TEST_F(DomBuilderTest, ExternalEntitiesAreNeverRead)
{
    TempDir folder;
    const std::string secret = folder.Path() + "/secret.txt";
    // The file really exists, so a parser that follows the reference would find the marker, and
    // the test cannot pass just because there was nothing to read.
    std::ofstream(secret) << "MARKER-4711";
    CQADXmlElement root;
    const OrnCode code = Build("<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>", root);
    for (const CQADXmlText& text : root.texts) {
        EXPECT_EQ(text.text.find(u"MARKER"), std::u16string::npos);
    }
    // Both outcomes are accepted: the document may be refused, or it may parse with the reference
    // contributing no text.
    if (OrnSucceeded(code)) {
        EXPECT_TRUE(root.texts.empty());
    }
}

TEST_F(DomBuilderTest, CopyIsIndependentOfItsSource)
{
    CQADXmlElement source;
    ASSERT_EQ(Build("<a k=\"v\">t<b><c/></b></a>", source), rc::Ok);
    CQADXmlElement copy;
    // The changes that follow touch a grandchild, an attribute and a text, so a copy that shared
    // any of these levels with its source would show up in the source.
    ASSERT_EQ(copy.Assign(source), rc::Ok);
    copy.children[0].children[0].name = u"changed";
    copy.attributes[u"k"] = u"w";
    copy.texts[0].text = u"u";
    EXPECT_EQ(source.children[0].children[0].name, u"c");
    EXPECT_EQ(source.attributes.at(u"k"), u"v");
    EXPECT_EQ(source.texts[0].text, u"t");
    CQADXmlElement::Swap(source, copy);
    EXPECT_EQ(source.attributes.at(u"k"), u"w");
    EXPECT_EQ(copy.attributes.at(u"k"), u"v");
}

} // namespace
