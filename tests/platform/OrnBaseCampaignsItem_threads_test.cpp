#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using ornbasetest::CountingSink;
using ornbasetest::Ref;
using ornbasetest::TextOut;

class OrnBaseCampaignsItemThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->GetCampaignsItem(m_item.Out()), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string Folder() const { return m_root.Path() + "/framework/ravoredurer"; }
    std::string File() const { return Folder() + "/campaigns.json"; }

    // Replaces the document the way a deliverer does: temporary file, rename.
    void Replace(const std::string& content)
    {
        fwtest::WriteFile(File() + ".tmp", content);
        ASSERT_EQ(std::rename((File() + ".tmp").c_str(), File().c_str()), 0);
    }

    TempDir m_root;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseJsonItem> m_item;
};

TEST_F(OrnBaseCampaignsItemThreads, ReplacingAndDeletingTheDocumentNotifies)
{
    CountingSink sink;
    Ref<IFwRefCounted> registration;
    ASSERT_EQ(m_item->Register(&sink, registration.Out()), fwrc::Ok);

    Replace("{\"version\": 1}");
    ASSERT_TRUE(sink.WaitFor(1));
    TextOut text;
    ASSERT_EQ(m_item->ReadText(&text), fwrc::Ok);
    EXPECT_EQ(text.text, u"{\"version\": 1}");

    // Another process writes it in place.
    ASSERT_EQ(fwtest::Run(PythonCommand() + " -c \"import sys; open(sys.argv[1], 'w').write('{}')\" " +
                          fwtest::Quote(File())),
              0);
    ASSERT_TRUE(sink.WaitFor(2));

    const int before = sink.Calls();
    ASSERT_TRUE(std::filesystem::remove(File()));
    ASSERT_TRUE(sink.WaitFor(before + 1));
    EXPECT_EQ(m_item->ReadText(&text), fwrc::NoSuchValue);
}

// The item keeps the text it read; a read right after any change (before
// the watcher may have woken) gets the new text, never the kept one. Each
// version has the same size, and all are written within a few
// milliseconds, so neither size nor a coarse time tells them apart.
TEST_F(OrnBaseCampaignsItemThreads, AReadRightAfterAnyChangeGetsTheNewText)
{
    CountingSink sink;
    Ref<IFwRefCounted> registration;
    ASSERT_EQ(m_item->Register(&sink, registration.Out()), fwrc::Ok);
    const auto version = [](int n) {
        char text[32];
        std::snprintf(text, sizeof text, "{\"v\": %04d}", n);
        return std::string(text);
    };
    const auto readBack = [&] {
        TextOut text;
        EXPECT_EQ(m_item->ReadText(&text), fwrc::Ok);
        std::string narrow;
        for (const char16_t unit : text.text) {
            narrow.push_back(static_cast<char>(unit));
        }
        return narrow;
    };
    for (int n = 0; n < 40; n += 4) {
        SCOPED_TRACE(n);
        Replace(version(n));
        EXPECT_EQ(readBack(), version(n));
        EXPECT_EQ(readBack(), version(n));
        // In place, as an editor saves it.
        fwtest::WriteFile(File(), version(n + 1));
        EXPECT_EQ(readBack(), version(n + 1));
        // Deleted and made again.
        ASSERT_TRUE(std::filesystem::remove(File()));
        TextOut none;
        EXPECT_EQ(m_item->ReadText(&none), fwrc::NoSuchValue);
        fwtest::WriteFile(File(), version(n + 2));
        EXPECT_EQ(readBack(), version(n + 2));
        // Renamed away and back.
        ASSERT_EQ(std::rename(File().c_str(), (File() + ".away").c_str()), 0);
        fwtest::WriteFile((File() + ".away"), version(n + 3));
        ASSERT_EQ(std::rename((File() + ".away").c_str(), File().c_str()), 0);
        EXPECT_EQ(readBack(), version(n + 3));
    }
    // Changes seen by a read are still told to the sinks.
    const int before = sink.Calls();
    Replace(version(99));
    EXPECT_EQ(readBack(), version(99));
    EXPECT_TRUE(sink.WaitFor(before + 1));
}

TEST_F(OrnBaseCampaignsItemThreads, OtherFilesOfTheFolderDoNotNotify)
{
    CountingSink sink;
    Ref<IFwRefCounted> registration;
    ASSERT_EQ(m_item->Register(&sink, registration.Out()), fwrc::Ok);
    // The value stores live in the same folder.
    Ref<IOrnBaseValueStore> values;
    ASSERT_EQ(m_module->GetValueStore(values.Out()), fwrc::Ok);
    ASSERT_EQ(values->SetValue(u"x", u"1"), fwrc::Ok);
    fwtest::WriteFile(Folder() + "/campaigns.jso", "{}");
    fwtest::WriteFile(Folder() + "/campaigns.json.old", "{}");
    fwtest::WriteFile(File() + ".tmp", "{}");
    EXPECT_FALSE(sink.WaitFor(1, std::chrono::milliseconds(300)));
    ASSERT_EQ(std::rename((File() + ".tmp").c_str(), File().c_str()), 0);
    ASSERT_TRUE(sink.WaitFor(1));
}

TEST_F(OrnBaseCampaignsItemThreads, RegistrationsOutliveTheItemAndEndOnRelease)
{
    CountingSink first;
    CountingSink second;
    Ref<IFwRefCounted> firstReg;
    Ref<IFwRefCounted> secondReg;
    ASSERT_EQ(m_item->Register(&first, firstReg.Out()), fwrc::Ok);
    ASSERT_EQ(m_item->Register(&second, secondReg.Out()), fwrc::Ok);
    EXPECT_EQ(m_item->Register(nullptr, secondReg.Out()), fwrc::BadArgument);
    ASSERT_EQ(m_item->Register(&second, secondReg.Out()), fwrc::Ok);
    Replace("{}");
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));

    firstReg.Reset();
    Replace("{\"version\": 2}");
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.Calls(), 1);

    // The item goes (its watcher joined) while a registration is still held.
    m_item.Reset();
    secondReg.Reset();
}

} // namespace
