/*
 * Checks how the campaigns item turns a UTF-8 file on disk into UTF-16 text, and which code it
 * returns when it cannot. Each test gets a fresh module over a temporary machine root, writes the
 * document at the path given by File() and reads it through the same item. The text is not parsed
 * as JSON: an empty file and one made only of spaces both read as Ok.
 */
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCampaignsItem.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using ornbasetest::Ref;
using ornbasetest::TextOut;

class OrnBaseCampaignsItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->GetCampaignsItem(m_item.Out()), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string File() const { return m_root.Path() + "/framework/ravoredurer/campaigns.json"; }

    TempDir m_root;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseJsonItem> m_item;
};

TEST_F(OrnBaseCampaignsItemTest, AbsentDocumentReadsAsNoSuchValue)
{
    TextOut text;
    // Text set beforehand shows that a failed read leaves the caller's output untouched.
    text.text = u"kept";
    EXPECT_EQ(m_item->ReadText(&text), fwrc::NoSuchValue);
    EXPECT_EQ(text.text, u"kept");
    EXPECT_EQ(m_item->ReadText(nullptr), fwrc::BadArgument);
}

TEST_F(OrnBaseCampaignsItemTest, TextWrittenByPythonReadsBackAsUtf16)
{
    const std::string script = m_root.Path() + "/write.py";
    // ensure_ascii=False makes Python write the characters as raw UTF-8 instead of JSON escapes,
    // so the item has to decode them. The last character takes four bytes in the file and becomes
    // a surrogate pair in the result. Python's open creates no folders, so the document's folder
    // must already exist after SetUp.
    fwtest::WriteFile(script, "import json, sys\n"
                              "doc = {'version': 1, 'campaigns': [{'id': 'gr\\u00fc\\u00dfe \\U0001F389'}]}\n"
                              "open(sys.argv[1], 'w', encoding='utf-8').write(json.dumps(doc, ensure_ascii=False))\n");
    ASSERT_EQ(fwtest::Run(PythonCommand() + " " + fwtest::Quote(script) + " " + fwtest::Quote(File())), 0);
    TextOut text;
    ASSERT_EQ(m_item->ReadText(&text), fwrc::Ok);
    EXPECT_EQ(text.text, u"{\"version\": 1, \"campaigns\": [{\"id\": \"gr\u00fc\u00dfe \U0001F389\"}]}");
}

TEST_F(OrnBaseCampaignsItemTest, BadFilesAreRefusedWithTheirCodes)
{
    struct {
        const char* what;
        std::string bytes;
        FwCode expected;
        std::u16string text;
    } const cases[] = {
        {"empty file", "", fwrc::Ok, u""},
        {"byte-order mark dropped", "\xEF\xBB\xBF{}", fwrc::Ok, u"{}"},
        {"invalid UTF-8", "{\"a\": \"\xC3\x28\"}", fwrc::BadData, u""},
        {"encoded surrogate", "\xED\xA0\x80", fwrc::BadData, u""},
        {"cut sequence", "{}\xE2\x82", fwrc::BadData, u""},
        {"one byte over the cap", std::string(OrnBaseCampaignsItem::kMaxBytes + 1, ' '), fwrc::LimitExceeded, u""},
    };
    // Every case overwrites the same file and is read through the same item, so a result kept from
    // the previous case would show. The text column is compared only for Ok rows.
    for (const auto& c : cases) {
        fwtest::WriteFile(File(), c.bytes);
        TextOut text;
        EXPECT_EQ(m_item->ReadText(&text), c.expected) << c.what;
        if (c.expected == fwrc::Ok) {
            EXPECT_EQ(text.text, c.text) << c.what;
        }
    }
    // Exactly kMaxBytes is still accepted; the table above covers one byte more. A space is one
    // byte and one UTF-16 unit, so the text length equals the file size.
    fwtest::WriteFile(File(), std::string(OrnBaseCampaignsItem::kMaxBytes, ' '));
    TextOut text;
    EXPECT_EQ(m_item->ReadText(&text), fwrc::Ok);
    EXPECT_EQ(text.text.size(), OrnBaseCampaignsItem::kMaxBytes);

    // Not a regular file, or a link to one elsewhere: refused.
    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    EXPECT_EQ(m_item->ReadText(&text), fwrc::BadData);
    std::filesystem::remove(File());
    fwtest::WriteFile(m_root.Path() + "/elsewhere.json", "{}");
    // The target is a small valid document that would read as Ok under its own name, so the
    // refusal is due to the link alone.
    std::filesystem::create_symlink(m_root.Path() + "/elsewhere.json", File());
    EXPECT_EQ(m_item->ReadText(&text), fwrc::BadData);
}

} // namespace
