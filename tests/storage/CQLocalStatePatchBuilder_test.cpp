#include "storage/CQLocalStatePatchBuilder.h"

#include <gtest/gtest.h>

#include "storage/CQChangeKind.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Every node below the top as "path type revision", depth first in key order.
void Flatten(const CQDataNode& node, const std::u16string& path, std::vector<std::u16string>& out)
{
    for (const auto& [key, child] : node.children) {
        const std::u16string here = path.empty() ? key : path + u"/" + key;
        std::u16string line = here + u" ";
        line += static_cast<char16_t>(u'0' + child.type);
        line += u" ";
        line += static_cast<char16_t>(u'0' + child.revision);
        out.push_back(line);
        Flatten(child, here, out);
    }
}

TEST(CQLocalStatePatchBuilder, InternetStatePatchHoldsThePathAndTheValue)
{
    struct Case {
        bool online;
        const char16_t* value;
    };
    for (const Case c : {Case{true, u"online"}, Case{false, u"offline"}}) {
        SCOPED_TRACE(c.online);
        CQLocalStatePatchBuilder builder(nullptr);
        CQDataNode out;
        // Whatever the output held before is gone.
        out.revision = 7;
        out.type = static_cast<std::uint32_t>(CQChangeKind::Remove);
        CQDataNode stale;
        ASSERT_EQ(CQDataNode::SetChild(out.children, u"stale", stale), rc::Ok);

        ASSERT_EQ(builder.SetInternetState(out, c.online), rc::Ok);
        EXPECT_EQ(out.type, static_cast<std::uint32_t>(CQChangeKind::Update));
        EXPECT_EQ(out.revision, 1u);
        std::vector<std::u16string> nodes;
        Flatten(out, u"", nodes);
        const std::u16string l = u"qev/devices/local/local_data/local_data";
        const std::u16string n = l + u"/network_state/network_state";
        // Kind 2 (Update) and revision 1 everywhere.
        const std::vector<std::u16string> expected{
            u"qev 2 1",
            u"qev/devices 2 1",
            u"qev/devices/local 2 1",
            u"qev/devices/local/local_data 2 1",
            l + u" 2 1",
            l + u"/id 2 1",
            l + u"/id/local_data 2 1",
            l + u"/network_state 2 1",
            n + u" 2 1",
            n + u"/id 2 1",
            n + u"/id/network_state 2 1",
            n + u"/internet_state 2 1",
            n + u"/internet_state/" + c.value + u" 2 1",
        };
        EXPECT_EQ(nodes, expected);
    }
}

TEST(CQLocalStatePatchBuilderFactory, TheTwoSingletonsAreDistinctAndMakeBuilders)
{
    CQLocalStatePatchBuilderFactory* first =
        GetLocalStatePatchBuilderFactory<CQPatchBuilderForSetupStateWatcher>();
    CQLocalStatePatchBuilderFactory* second =
        GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>());
    CQLocalStatePatchBuilder* builder = nullptr;
    ASSERT_EQ(second->CreatePatchBuilder(&builder, nullptr), rc::Ok);
    const std::unique_ptr<CQLocalStatePatchBuilder> owned(builder);
    CQDataNode out;
    EXPECT_EQ(owned->SetInternetState(out, true), rc::Ok);
}

} // namespace
