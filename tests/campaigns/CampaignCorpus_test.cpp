// The seed documents of the campaigns fuzz target run through the whole
// engine under the sanitizers of this build: JSON escapes, 4294967295, -1,
// 4.9 and 1e300 in every operand position must give codes, never undefined
// behaviour.
#include "campaigns/CQCampaignEngine.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace camptest;

std::string Utf16FileAsUtf8(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

class CampaignCorpus : public CampaignEngineFixture {
protected:
    void SetUp() override
    {
        // The application the seeds' campaigns target is there before the engine starts.
        storage.Set({"qev/devices/local/apps/p/id/p",
                     "qev/devices/local/apps/p/components/components/license/license/static_data/static_data/"
                     "daysToExpire/2147483647"});
        CampaignEngineFixture::SetUp();
    }
};

TEST_F(CampaignCorpus, SeedDocumentsRunThroughTheEngine)
{
    const std::filesystem::path corpus =
        std::filesystem::path(QEV_SOURCE_DIR) / "fuzz/campaigns/corpus/campaigns_document_fuzz";
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().string());
        WriteCampaignsDocument(machine.Root(), Utf16FileAsUtf8(entry.path()));
        EXPECT_EQ(engine->EvaluateNow(), rc::Ok);
        ++documents;
    }
    EXPECT_GE(documents, 3);
    // The seed "one": a pop-up campaign whose "repeat_count" of -1 fails it.
    EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
}

} // namespace
