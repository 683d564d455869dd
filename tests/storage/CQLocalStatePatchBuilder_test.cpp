/*
 * Checks the patches a builder makes for the local device's part of a document tree, first by
 * their nodes and then by what they leave in a document. The first tests look at a patch on its
 * own and at the factories that make builders. The fixture tests build a patch, insert it through
 * the storage operations and read the document back as paths, so they cover merging and removal as
 * well as the shape of the patch. The last test strips the device-only subtrees from a tree in
 * place and checks what is left, also through JSON.
 */
#include "storage/CQLocalStatePatchBuilder.h"

#include <gtest/gtest.h>

#include "document/CQDocJsonWriter.h"
#include "storage/CQChangeKind.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"
#include "tests/common/ToolRunner.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <algorithm>
#include <functional>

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
        // Type and revision are written as one character each, so a value above 9 would not come
        // out as a number: 2 gives "2", but 10 gives ":".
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
        // local_data appears twice because a container of that name holds a record of the same
        // name; the record carries its own name again under id.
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
        // Comparing the whole list also catches extra nodes, the stale child among them.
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
    // The two tag types have separate factory objects, and asking again with the same tag gives
    // the same object.
    EXPECT_NE(first, second);
    EXPECT_EQ(second, GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>());
    CQLocalStatePatchBuilder* builder = nullptr;
    ASSERT_EQ(second->CreatePatchBuilder(&builder, nullptr), rc::Ok);
    // The caller owns the builder that CreatePatchBuilder hands out; the unique_ptr deletes it
    // when the test ends.
    const std::unique_ptr<CQLocalStatePatchBuilder> owned(builder);
    CQDataNode out;
    EXPECT_EQ(owned->SetInternetState(out, true), rc::Ok);
}


// The builders' patches applied to a document: what each one leaves there.
class AppliedPatchTest : public StorageOperationsTest {
protected:
    void Apply(const CQDataNode& patch)
    {
        CQDataNode result;
        // A failed ASSERT here returns from Apply alone: the test is marked as failed, but the
        // caller's next lines still run.
        ASSERT_EQ(ops.Insert(patch, result, 0, false), rc::Ok);
    }
    std::vector<std::string> Doc() { return Paths(Document()); }
    // Matches a full path, not a prefix. Inner nodes are listed as well as leaves, so a missing
    // inner path means that the whole subtree is gone.
    bool Has(const std::string& path)
    {
        const std::vector<std::string> doc = Doc();
        return std::find(doc.begin(), doc.end(), path) != doc.end();
    }
    CQLocalStatePatchBuilder builder{nullptr};
};

// A value is the name of a child below its member: the state offline is the path state/offline,
// and an empty text gives a path that ends in a slash.
const std::string kL = "qev/devices/local/local_data/local_data";
const std::string kS = "qev/devices/local/apps/installer/components/components/setup/setup/static_data/static_data";

TEST_F(AppliedPatchTest, LocalDataMembersAreWritten)
{
    struct Case {
        const char* name;
        std::function<OrnCode(CQDataNode&)> build;
        std::vector<std::string> present;
    };
    CQLocalStatePatchBuilder& b = builder;
    const std::vector<Case> cases = {
        {"link state", [&](CQDataNode& o) { return b.SetLinkState(o, true, false); },
         {kL + "/linked/true", kL + "/admin/false"}},
        {"login in progress", [&](CQDataNode& o) { return b.SetLoginInProgress(o, true); },
         {kL + "/login_in_progress/true"}},
        {"internal error 0", [&](CQDataNode& o) { return b.SetInternalError(o, 0); },
         {kL + "/internal_error/admin_token_invalid"}},
        {"internal error 1", [&](CQDataNode& o) { return b.SetInternalError(o, 1); },
         {kL + "/internal_error/user_token_invalid"}},
        {"internal error 2", [&](CQDataNode& o) { return b.SetInternalError(o, 2); },
         {kL + "/internal_error/qev_invalid"}},
        {"offline with a time", [&](CQDataNode& o) { return b.SetNetworkState(o, false, true, u"2026-01-02 03:04:05"); },
         {kL + "/network_state/network_state/id/network_state", kL + "/network_state/network_state/state/offline",
          kL + "/network_state/network_state/offline_time/2026-01-02 03:04:05",
          kL + "/network_state/network_state/certificateInvalid/true"}},
        // Online: the offline time is the empty text whatever was given.
        {"online", [&](CQDataNode& o) { return b.SetNetworkState(o, true, false, u"ignored"); },
         {kL + "/network_state/network_state/state/online", kL + "/network_state/network_state/offline_time/",
          kL + "/network_state/network_state/certificateInvalid/false"}},
        {"offline without a time", [&](CQDataNode& o) { return b.SetNetworkState(o, false, false, nullptr); },
         {kL + "/network_state/network_state/offline_time/"}},
        {"internet state", [&](CQDataNode& o) { return b.SetInternetState(o, false); },
         {kL + "/network_state/network_state/internet_state/offline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the starting document back, so that a path found below does not come from the patch
        // of an earlier row.
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        CQDataNode patch;
        ASSERT_EQ(c.build(patch), rc::Ok);
        for (const std::string& line : Flatten(patch)) {
            // A line ends in its type and revision, so " 2 1" means an Update at revision 1, here
            // for every node of the patch.
            EXPECT_EQ(line.substr(line.size() - 4), " 2 1") << line;
        }
        Apply(patch);
        for (const std::string& p : c.present) {
            EXPECT_TRUE(Has(p)) << p;
        }
        EXPECT_TRUE(Has(kL + "/id/local_data"));
        EXPECT_TRUE(Has(kL + "/name/host1")) << "other members stay";
    }
    CQDataNode refused;
    // The errors 0, 1 and 2 have texts, as the rows above show; 3 is the first value past them and
    // is refused.
    EXPECT_EQ(builder.SetInternalError(refused, 3), rc::BadArgument);
}

TEST_F(AppliedPatchTest, RestartNeededIsNeverFalse)
{
    // Not needed, on a document without local_data: nothing is created.
    CQDataNode select;
    ASSERT_EQ(ops.Select(Tree({"qev/devices/local/local_data"}), select), rc::Ok);
    Apply(select);
    // Types and revisions are compared along with the paths here, so a clear that merely touched a
    // node would be noticed.
    const std::vector<std::string> before = Flatten(Document());
    CQDataNode clear;
    ASSERT_EQ(builder.SetRestartNeeded(clear, false), rc::Ok);
    // Unlike the update patches above, the top of this one has kind 5, not 2.
    EXPECT_EQ(clear.type, 5u);
    Apply(clear);
    EXPECT_EQ(Flatten(Document()), before);

    // Needed, then not needed: only restartNeeded goes.
    ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
    CQDataNode set;
    ASSERT_EQ(builder.SetRestartNeeded(set, true), rc::Ok);
    Apply(set);
    EXPECT_TRUE(Has(kL + "/restartNeeded/true"));
    std::vector<std::string> expected = Doc();
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& p) { return p.find("restartNeeded") != std::string::npos; }),
                   expected.end());
    // The same clear patch as before, now on a document that has the member; expected is that
    // document with just the restartNeeded lines taken out.
    Apply(clear);
    EXPECT_EQ(Doc(), expected);
}

TEST_F(AppliedPatchTest, ActionCollectionsAddRemoveAndEmpty)
{
    const CQDataNode entries = TreeOf({"x/id/x", "x/kind/run", "y/id/y"});
    CQDataNode patch;
    // The same patch object serves all the builds in this test, which relies on a builder
    // replacing what the output held.
    ASSERT_EQ(builder.SetActionsInProgress(patch, u"a", entries, false), rc::Ok);
    Apply(patch);
    const std::string inProgress = "qev/devices/local/apps/a/actions/actions/inProgress";
    EXPECT_TRUE(Has(inProgress + "/x/kind/run"));
    EXPECT_TRUE(Has(inProgress + "/y/id/y"));
    EXPECT_TRUE(Has("qev/devices/local/apps/a/id/a"));
    EXPECT_TRUE(Has("qev/devices/local/apps/a/actions/actions/id/actions"));

    // With the last argument true the entries are keys to remove: x goes together with its
    // children although they are not named, and y stays.
    ASSERT_EQ(builder.SetActionsInProgress(patch, u"a", TreeOf({"x"}), true), rc::Ok);
    Apply(patch);
    EXPECT_FALSE(Has(inProgress + "/x"));
    EXPECT_TRUE(Has(inProgress + "/y"));
    // No entries: the whole member goes.
    ASSERT_EQ(builder.SetActionsInProgress(patch, u"a", CQDataNode{}, false), rc::Ok);
    Apply(patch);
    EXPECT_FALSE(Has(inProgress));

    // Pending and results: no entries keeps what is there, or makes it empty.
    const std::string pending = "qev/devices/local/apps_actions/a/pending";
    ASSERT_EQ(builder.SetPendingActions(patch, u"a", CQDataNode{}, false), rc::Ok);
    Apply(patch);
    // After a patch without entries pending exists, where inProgress would have been removed.
    EXPECT_TRUE(Has(pending));
    ASSERT_EQ(builder.SetPendingActions(patch, u"a", entries, false), rc::Ok);
    Apply(patch);
    ASSERT_EQ(builder.SetPendingActions(patch, u"a", CQDataNode{}, false), rc::Ok);
    Apply(patch);
    EXPECT_TRUE(Has(pending + "/x/kind/run"));
    ASSERT_EQ(builder.SetActionResults(patch, u"a", TreeOf({"r/id/r"}), false), rc::Ok);
    Apply(patch);
    EXPECT_TRUE(Has("qev/devices/local/apps_actions/a/results/r/id/r"));
    EXPECT_TRUE(Has("qev/devices/local/apps_actions/a/id/a"));
}

TEST_F(AppliedPatchTest, SetupProgressStatesAndResults)
{
    struct Case {
        bool setup; // SetSetupProgress, else SetInstallProgress
        std::int32_t result;
        std::uint16_t state;
        std::string resultText;
        std::string stateText;
    };
    // The rows show how a result changes what is written. 0xA001F915 is negative as a signed
    // number, yet it is written as 0 and the state stays 3. 0xE0010001 is 3758161921, and less
    // 2^32 that is -536805375; it is written as it stands and turns state 3 into 5 for an install
    // and 8 for a setup. The positive 7 leaves the state alone, and 65535 shows that the state is
    // written as an unsigned 16-bit number, not as -1.
    const std::vector<Case> cases = {
        {false, static_cast<std::int32_t>(0xA001F915), 3, "0", "3"},
        {false, static_cast<std::int32_t>(0xE0010001), 3, "-536805375", "5"},
        {true, static_cast<std::int32_t>(0xE0010001), 3, "-536805375", "8"},
        {true, 7, 65535, "7", "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stateText + (c.setup ? " setup" : " install"));
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        CQDataNode patch;
        const auto app = OrnStringRefBase<char16_t>::FromPointer(u"app1", kOrnAllOnes);
        if (c.setup) {
            ASSERT_EQ(builder.SetSetupProgress(patch, true, app, -12, c.state, c.result, 9, false, true), rc::Ok);
        } else {
            ASSERT_EQ(builder.SetInstallProgress(patch, true, false, app, 42, c.state, c.result), rc::Ok);
        }
        Apply(patch);
        EXPECT_TRUE(Has(kS + "/result/" + c.resultText));
        EXPECT_TRUE(Has(kS + "/state/" + c.stateText));
        EXPECT_TRUE(Has(kS + "/applicationId/app1"));
        EXPECT_TRUE(Has(kS + "/isUserInteraction/false"));
        EXPECT_TRUE(Has(kS + "/id/static_data"));
        EXPECT_TRUE(Has("qev/devices/local/apps/installer/components/components/id/components"));
        // The version tells the two kinds of patch apart: setup writes 2, install writes 1.
        EXPECT_TRUE(Has("qev/devices/local/apps/installer/version/" + std::string(c.setup ? "2" : "1")));
        EXPECT_TRUE(Has(kS + "/action/" + std::string(c.setup ? "cancel" : "none")));
        // Progress is signed: -12 goes through without being raised to zero.
        EXPECT_TRUE(Has(kS + "/progress/" + std::string(c.setup ? "-12" : "42")));
        EXPECT_TRUE(Has(kS + "/fmwIntegrated/" + std::string(c.setup ? "true" : "false")));
        EXPECT_TRUE(Has(kS + "/isFramework/" + std::string(c.setup ? "false" : "true")));
        // Of the two patches only the setup one has a mode. The document was reset, so an install
        // must not show one.
        EXPECT_EQ(Has(kS + "/mode/9"), c.setup);
    }
}

TEST_F(AppliedPatchTest, SetupFailureChangesOnlyStateFrameworkAndResult)
{
    CQDataNode progress;
    ASSERT_EQ(builder.SetSetupProgress(progress, false, OrnStringRefBase<char16_t>::FromCString(u"a"), 1, 2, 0, 3,
                                       false, false),
              rc::Ok);
    Apply(progress);
    std::vector<std::string> expected = Doc();
    // Builds the expected document from the current one by swapping three whole lines; whatever is
    // not swapped must survive the failure patch. The new result -536742350 is 0xE001F632 read as
    // a signed 32-bit number.
    for (std::string& p : expected) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{kS + "/state/2", kS + "/state/5"},
                                       {kS + "/isFramework/false", kS + "/isFramework/true"},
                                       {kS + "/result/0", kS + "/result/-536742350"}}) {
            if (p == from) {
                p = to;
            }
        }
    }
    std::sort(expected.begin(), expected.end());
    CQDataNode failed;
    ASSERT_EQ(builder.SetSetupFailed(failed), rc::Ok);
    // The failure patch carries neither a version nor an id below installer/components; the ones
    // that the progress patch left in the document have to stay as they are.
    for (const std::string& p : Paths(failed)) {
        const auto below = p.find("installer/components");
        const bool idBelowInstaller = below != std::string::npos && p.find("/id", below) != std::string::npos;
        EXPECT_FALSE(idBelowInstaller) << p;
        EXPECT_EQ(p.find("version"), std::string::npos) << p;
    }
    Apply(failed);
    std::vector<std::string> doc = Doc();
    std::sort(doc.begin(), doc.end());
    EXPECT_EQ(doc, expected);
}

// Before a device record leaves the device, every device-only value goes;
// the record's JSON, read by Python, holds no local_data anywhere.
TEST_F(AppliedPatchTest, ClearSubtreesStripsEveryDeviceOnlyValue)
{
    // local_data sits at three depths here: in the device, in an app and in a component. The strip
    // has to reach each of them.
    const CQDataNode device = TreeOf({
        "local/id/local",
        "local/local_data/local_data/id/local_data",
        "local/local_data/local_data/linked/true",
        "local/cloud_data/cloud_data/id/cloud_data",
        "local/cloud_data/cloud_data/state/active",
        "local/apps_actions/a/id/a",
        "local/shared_data/shared_data/id/shared_data",
        "local/shared_data/shared_data/name/pc",
        "local/apps/a/id/a",
        "local/apps/a/v/1",
        "local/apps/a/local_data/local_data/id/local_data",
        "local/apps/a/local_data/local_data/appName/A",
        "local/apps/a/components/components/id/components",
        "local/apps/a/components/components/c/c/id/c",
        "local/apps/a/components/components/c/c/ver/2",
        "local/apps/a/components/components/c/c/local_data/local_data/id/local_data",
        "local/apps/a/components/components/c/c/local_data/local_data/k/v",
    });
    struct Case {
        bool stripShared;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    // Shared data stays unless the last argument of ClearSubtrees is true; local_data goes either
    // way.
    const std::vector<Case> cases = {
        {false,
         {"local/local_data", "local/cloud_data", "local/apps_actions", "local/apps/a/local_data",
          "local/apps/a/components/components/c/c/local_data"},
         {"local/shared_data/shared_data/name/pc", "local/apps/a/v/1", "local/apps/a/components/components/c/c/ver/2",
          "local/id/local"}},
        {true, {"local/shared_data", "local/local_data"}, {"local/apps/a/v/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stripShared);
        CQDataNode tree;
        ASSERT_EQ(tree.CopyFrom(device), rc::Ok);
        // Mode 1 takes the top of the tree as the list of devices, with local as an entry in it.
        ASSERT_EQ(builder.ClearSubtrees(tree, 1, nullptr, c.stripShared), rc::Ok);
        const std::vector<std::string> paths = Paths(tree);
        for (const std::string& p : c.gone) {
            EXPECT_EQ(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
        }
        for (const std::string& p : c.kept) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
        }
        std::u16string json;
        ASSERT_EQ(WriteDataNodeJson(json, tree.children.at(u"local")), rc::Ok);
        // The script collects the keys of nested objects and lists at any depth. It uses data and
        // sys without defining them, so RunPython has to provide both.
        const ToolResult checked = RunPython(
            "import json\n"
            "def keys(v):\n"
            "    if isinstance(v, dict):\n"
            "        for k, x in v.items():\n"
            "            yield k\n"
            "            yield from keys(x)\n"
            "    elif isinstance(v, list):\n"
            "        for x in v:\n"
            "            yield from keys(x)\n"
            "found = set(keys(json.loads(data.decode('utf-8'))))\n"
            "sys.stdout.write(('local_data' in found or 'cloud_data' in found, 'v' in found).__repr__().encode())\n",
            Bytes(Narrow(json)));
        ASSERT_EQ(checked.exitCode, 0) << Narrow(json);
        // False: neither local_data nor cloud_data is left. True: the key v was found, so the
        // first answer does not come from an empty reading.
        EXPECT_EQ(std::string(checked.out.begin(), checked.out.end()), "(False, True)") << Narrow(json);
    }
    // Mode 2 starts at the account; a negative mode changes nothing.
    CQDataNode account = TreeOf({"qev/local_data/x", "qev/cloud_data/y", "qev/id/qev"});
    // devices is not in the TreeOf list, so operator[] creates it here; the device tree is then
    // copied in below it.
    CQDataNode* devices = &account.children.at(u"qev").children[u"devices"];
    ASSERT_EQ(devices->CopyFrom(device), rc::Ok);
    CQDataNode untouched;
    ASSERT_EQ(untouched.CopyFrom(account), rc::Ok);
    ASSERT_EQ(builder.ClearSubtrees(account, -1, nullptr, false), rc::Ok);
    EXPECT_EQ(Flatten(account), Flatten(untouched));
    // Mode 2 reaches the devices through the qev node, so it clears the account's own local_data
    // and cloud_data as well as those of the device.
    ASSERT_EQ(builder.ClearSubtrees(account, 2, nullptr, false), rc::Ok);
    const std::vector<std::string> kept = Paths(account);
    for (const char* p : {"qev/id/qev", "qev/devices/local/apps/a/v/1", "qev/devices/local/shared_data"}) {
        EXPECT_NE(std::find(kept.begin(), kept.end(), p), kept.end()) << p;
    }
    // A search for the bare name finds it at any depth, as container or as record.
    for (const std::string& p : Paths(account)) {
        EXPECT_EQ(p.find("local_data"), std::string::npos) << p;
        EXPECT_EQ(p.find("cloud_data"), std::string::npos) << p;
    }
}
} // namespace
