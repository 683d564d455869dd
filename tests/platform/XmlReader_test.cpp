/*
 * Parses XML held in memory through IOrnXmlReader and checks which events reach the handler and
 * which code comes back. Recorder turns events into lines of text, and the first test compares
 * these with the lines a Python script builds from minidom's tree of the same document. Both sides
 * must therefore escape and sort in the same way. The remaining tests cover joined text, refused
 * documents, limits, external entities and a handler that stops the parse.
 */
#include "platform/framework/cmla/IOrnXmlReader.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Writes the events as lines "S name k=v ...", "T text", "E name".
class Recorder : public IOrnXmlHandler {
public:
    std::string lines;
    // Number of OnText calls so far. A reader that hands out one run in pieces raises it above the
    // number of runs.
    int texts = 0;
    FwCode OnStartElement(std::u16string_view name, const Attributes& attributes) override
    {
        // The parameter is const, so a copy is sorted. The script sorts its attributes by name as
        // well, which makes the comparison independent of their order in the document.
        Attributes sorted = attributes;
        std::sort(sorted.begin(), sorted.end());
        lines += "S " + orn::utf::Utf16ToUtf8(name);
        for (const auto& [k, v] : sorted) {
            lines += " " + Escape(orn::utf::Utf16ToUtf8(k)) + "=" + Escape(orn::utf::Utf16ToUtf8(v));
        }
        lines += "\n";
        return fwrc::Ok;
    }
    FwCode OnEndElement(std::u16string_view name) override
    {
        lines += "E " + orn::utf::Utf16ToUtf8(name) + "\n";
        return fwrc::Ok;
    }
    FwCode OnText(std::u16string_view text) override
    {
        ++texts;
        lines += "T " + Escape(orn::utf::Utf16ToUtf8(text)) + "\n";
        return fwrc::Ok;
    }
};

// The same lines from Python's xml.dom.minidom after normalize(); CDATA
// sections count as text, so adjacent text and CDATA make one run.
const char* kMinidomScript = R"PY(
import sys
from xml.dom import minidom, Node
def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t').replace('\r', '\\r')
out = []
def walk(n):
    run = None
    for c in n.childNodes:
        if c.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE):
            run = (run or '') + c.data
            continue
        if run:
            out.append('T ' + esc(run))
        run = None
        if c.nodeType == Node.ELEMENT_NODE:
            attrs = sorted(c.attributes.items())
            out.append('S ' + c.tagName + ''.join(' %s=%s' % (esc(k), esc(v)) for k, v in attrs))
            walk(c)
            out.append('E ' + c.tagName)
    if run:
        out.append('T ' + esc(run))
doc = minidom.parse(sys.argv[1])
doc.normalize()
walk(doc)
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

// Parses one whole document with a fresh reader, so no state passes from one document to the next.
// The reader is released before the code is returned, also after a failed parse.
FwCode ParseText(const std::string& xml, Recorder& recorder)
{
    IOrnXmlReader* reader = nullptr;
    EXPECT_EQ(OrnCreateXmlReader(&reader), fwrc::Ok);
    const FwCode code = reader->Parse(xml.data(), xml.size(), &recorder);
    reader->Release();
    return code;
}

TEST(XmlReaderTest, ElementTreeAgreesWithMinidom)
{
    // In the script a comment or processing instruction ends a text run, so <child>one<!-- note
    // -->two</child> gives "T one" and "T two", and the reader has to split there too. The entity
    // co holds a reference itself and expands to "Orn & Co". The \r\n in the first document must
    // arrive as a single \n.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE root [<!ENTITY co \"Orn &amp; Co\">]>\n"
        "<root a=\"1 &lt; 2\" b='x\"y'>\n"
        "  lead &amp; text &#x263A; &co;<![CDATA[ <raw> & ]]>tail\n"
        "  <child>one<!-- note -->two</child>\r\n"
        "  <empty/><n:x xmlns:n=\"urn:n\" n:at=\"v\">\xc3\xa4\xe2\x82\xac</n:x>\n"
        "  <?pi data?>after\n"
        "</root>\n",
        "<a><b><c>deep</c></b>mid<b/>end</a>",
    };
    TempDir dir;
    const std::string script = dir.Path() + "/tree.py";
    fwtest::WriteFile(script, kMinidomScript);
    for (const auto& xml : documents) {
        const std::string file = dir.Path() + "/doc.xml";
        fwtest::WriteFile(file, xml);
        std::string expected;
        // A script that fails leaves no usable tree, so the test stops here before comparing
        // anything.
        ASSERT_EQ(fwtest::Run(PythonCommand() + " " + script + " " + file, &expected), 0);
        Recorder recorder;
        ASSERT_EQ(ParseText(xml, recorder), fwrc::Ok);
        EXPECT_EQ(recorder.lines, expected);
    }
}

TEST(XmlReaderTest, OneTextEventPerRunEvenWhenFedInPieces)
{
    // Entity references and CDATA split expat's character data into many
    // callbacks; the handler still sees one run.
    Recorder recorder;
    // &#65; is the letter A, so the joined run reads "a&bAcd".
    ASSERT_EQ(ParseText("<r>a&amp;b&#65;<![CDATA[c]]>d</r>", recorder), fwrc::Ok);
    EXPECT_EQ(recorder.texts, 1);
    EXPECT_EQ(recorder.lines, "S r\nT a&bAcd\nE r\n");
}

TEST(XmlReaderTest, IllFormedDocumentsAreRefused)
{
    // The rows are crossed tags, an unclosed root, empty input, a repeated attribute, an
    // undeclared entity, a second root, text without a root, and bytes that are not UTF-8. All of
    // them share one code.
    const char* bad[] = {
        "<a><b></a></b>",     "<a>",      "",          "<a x='1' x='2'/>",
        "<a>&undefined;</a>", "<a/><b/>", "text only", "<a>\xff\xfe</a>",
    };
    for (const char* xml : bad) {
        Recorder recorder;
        EXPECT_EQ(ParseText(xml, recorder), fwrc::BadData) << xml;
    }
}

TEST(XmlReaderTest, BillionLaughsIsRefused)
{
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one below, so &lol9; stands for 10^9 copies of the lol0
    // text, although the document itself stays below one kilobyte.
    for (int i = 1; i <= 9; ++i) {
        xml += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            xml += "&lol" + std::to_string(i - 1) + ";";
        }
        xml += "\">";
    }
    xml += "]><lolz>&lol9;</lolz>";
    Recorder recorder;
    // The document is well formed, so the code is LimitExceeded, not BadData. The handler must not
    // receive even a part of the expanded text.
    EXPECT_EQ(ParseText(xml, recorder), fwrc::LimitExceeded);
    EXPECT_EQ(recorder.texts, 0);
}

TEST(XmlReaderTest, ExternalEntitiesAreNeverRead)
{
    TempDir dir;
    const std::string secret = dir.Path() + "/secret.txt";
    fwtest::WriteFile(secret, "SECRET-CONTENT");
    // The entity names a file that exists, so a reader that followed it would find the content and
    // the search below would notice it.
    const std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r>&ext;</r>";
    Recorder recorder;
    // The code is not checked: refusing the reference and skipping it are both acceptable, as long
    // as the content stays out of the events.
    ParseText(xml, recorder);
    EXPECT_EQ(recorder.lines.find("SECRET"), std::string::npos);
}

TEST(XmlReaderTest, NestingDepthIsBounded)
{
    // ok nests exactly kOrnXmlMaxDepth elements and deep adds one around them, so the limit itself
    // is still allowed and one more is refused.
    std::string ok, deep;
    for (std::size_t i = 0; i < kOrnXmlMaxDepth; ++i) {
        ok += "<a>";
    }
    for (std::size_t i = 0; i < kOrnXmlMaxDepth; ++i) {
        ok += "</a>";
    }
    deep = "<b>" + ok + "</b>";
    Recorder r1, r2;
    EXPECT_EQ(ParseText(ok, r1), fwrc::Ok);
    EXPECT_EQ(ParseText(deep, r2), fwrc::LimitExceeded);
}

TEST(XmlReaderTest, HandlerFailureStopsTheParse)
{
    // Records the element before failing on "stop", so the lines show how far the parse got.
    struct Stopper : Recorder {
        FwCode OnStartElement(std::u16string_view name, const Attributes& a) override
        {
            Recorder::OnStartElement(name, a);
            return name == u"stop" ? fwrc::BadArgument : fwrc::Ok;
        }
    } handler;
    IOrnXmlReader* reader = nullptr;
    ASSERT_EQ(OrnCreateXmlReader(&reader), fwrc::Ok);
    const std::string xml = "<r><stop/><after/></r>";
    // Parse passes the handler's own code on. The document is well formed, so BadArgument can be
    // traced to the handler.
    EXPECT_EQ(reader->Parse(xml.data(), xml.size(), &handler), fwrc::BadArgument);
    reader->Release();
    EXPECT_EQ(handler.lines.find("after"), std::string::npos);
}

} // namespace
