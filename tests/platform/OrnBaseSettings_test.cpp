/*
 * Checks that the settings service keeps signed 64-bit numbers exactly, using a real SQLite file
 * under a temporary machine root. The fixture redirects the root, creates the module and asks it
 * for the settings store. The test then writes through a section, reads the value back through the
 * same section, and looks at the stored row with the sqlite3 tool, so an error in one path cannot
 * hide behind the other.
 */
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using ornbasetest::Ref;

class OrnBaseSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is redirected before the module is created, so that the store file lands in the
        // folder that Sql reads.
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->QueryService(kOrnBaseServiceSettings, m_settings.OutVoid()), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string Sql(const std::string& query) const
    {
        // The query travels in a file on standard input, so only the two paths need shell quoting.
        const std::string script = m_root.Path() + "/query.sql";
        fwtest::WriteFile(script, query + ";\n");
        std::string out;
        EXPECT_EQ(fwtest::Run("sqlite3 " + fwtest::Quote(m_root.Path() + "/framework/ravoredurer/stores.db") +
                                  " < " + fwtest::Quote(script),
                              &out),
                  0);
        std::filesystem::remove(script);
        return out;
    }

    // Members are destroyed in reverse order, so the settings store and the module are released
    // while m_root still exists.
    TempDir m_root;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseSettingsStore> m_settings;
};

TEST_F(OrnBaseSettingsTest, SectionsKeepSixtyFourBitNumbers)
{
    Ref<IOrnBaseSettingsSection> section;
    EXPECT_EQ(m_settings->OpenSection(u"qev.cloudInfos", ornbase::kOpenExisting, section.Out()), fwrc::NoSuchItem);
    ASSERT_EQ(m_settings->OpenSection(u"qev.cloudInfos", ornbase::kOpenAlways, section.Out()), fwrc::Ok);

    // The 5 is a marker: a read that finds nothing must leave the output as it was.
    std::int64_t value = 5;
    EXPECT_EQ(section->GetNumber(u"blockingSince", &value), fwrc::NoSuchValue);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(section->DeleteValue(u"blockingSince"), fwrc::NoSuchValue);
    // 100-ns units since 1601 need all 64 bits.
    const std::int64_t stamp = 134106912000000000;
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, stamp, INT64_MAX, INT64_MIN}) {
        ASSERT_EQ(section->SetNumber(u"blockingSince", v), fwrc::Ok);
        ASSERT_EQ(section->GetNumber(u"blockingSince", &value), fwrc::Ok);
        EXPECT_EQ(value, v);
    }
    // The loop ended with INT64_MIN. Writing the stamp again gives the query below one known row,
    // since repeated writes replace the value.
    ASSERT_EQ(section->SetNumber(u"blockingSince", stamp), fwrc::Ok);
    EXPECT_EQ(Sql("SELECT section, name, typeof(value), value FROM settings"),
              "qev.cloudInfos|blockingSince|integer|134106912000000000\n");

    // Sections are apart from each other and from the value stores.
    Ref<IOrnBaseSettingsSection> other;
    ASSERT_EQ(m_settings->OpenSection(u"other", ornbase::kOpenAlways, other.Out()), fwrc::Ok);
    EXPECT_EQ(other->GetNumber(u"blockingSince", &value), fwrc::NoSuchValue);
    Ref<IOrnBaseValueStore> values;
    ASSERT_EQ(m_module->GetValueStore(values.Out()), fwrc::Ok);
    std::uint32_t number = 0;
    EXPECT_EQ(values->GetDword(u"blockingSince", &number), fwrc::NoSuchValue);

    ASSERT_EQ(section->DeleteValue(u"blockingSince"), fwrc::Ok);
    EXPECT_EQ(section->GetNumber(u"blockingSince", &value), fwrc::NoSuchValue);
    EXPECT_EQ(Sql("SELECT count(*) FROM settings"), "0\n");

    EXPECT_EQ(section->SetNumber(u"", 1), fwrc::BadArgument);
    EXPECT_EQ(section->SetNumber(u"bad\xD800", 1), fwrc::BadArgument);
    EXPECT_EQ(section->GetNumber(u"x", nullptr), fwrc::BadArgument);
    // Out() drops the section held so far, so the final null check shows that the refused calls
    // handed nothing out.
    EXPECT_EQ(m_settings->OpenSection(u"", ornbase::kOpenAlways, other.Out()), fwrc::BadArgument);
    EXPECT_EQ(m_settings->OpenSection(u"s", 7, other.Out()), fwrc::BadArgument);
    EXPECT_EQ(other.Get(), nullptr);
}

} // namespace
