#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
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
    ASSERT_EQ(fwtest::Run("python3 -c \"import sys; open(sys.argv[1], 'w').write('{}')\" " + fwtest::Quote(File())),
              0);
    ASSERT_TRUE(sink.WaitFor(2));

    const int before = sink.Calls();
    ASSERT_TRUE(std::filesystem::remove(File()));
    ASSERT_TRUE(sink.WaitFor(before + 1));
    EXPECT_EQ(m_item->ReadText(&text), fwrc::NoSuchValue);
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
