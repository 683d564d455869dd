/*
 * Runs the storage operations against a live document: building the default document, inserting
 * change sets, selecting, diffing, merging, exporting subtrees and validating applications. Change
 * sets and results are written as text lines of the form "path kind revision", which the tree
 * helpers turn into nodes and back, so a test can compare a whole result exactly. The fixture
 * resets the document before a test body starts, which is why expected revisions count up from 1.
 * Select and Diff fill change sets that Insert then applies, and Insert and Merge report what they
 * changed in a result tree. The last two tests build their own store to cover a document without
 * qev and operations without a store or notifier.
 */
#include "storage/CQStorageOperations.h"

#include <gtest/gtest.h>

#include "storage/StorageCodes.h"
#include "tests/common/ToolRunner.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <algorithm>

namespace {

// The inner object that holds linked, admin, name and the like. It has no trailing slash, so cases
// append "/linked/true" for a value or " 2 2" for the kind and revision of the node itself.
const std::string L = "qev/devices/local/local_data/local_data";

// Compares whole lines, never a prefix. A bare path must therefore be looked up in the output of
// Paths, and a "path kind revision" line in that of Flatten; mixing them up would make an
// EXPECT_FALSE pass for nothing.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The tree as JSON: each node an object of its children.
std::string Json(const CQDataNode& node)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [key, child] : node.children) {
        if (!first) {
            out += ",";
        }
        first = false;
        // A leaf recurses to "{}", so a scalar shows up as a key with an empty object: linked
        // holding false becomes "linked":{"false":{}}. Keys go in unescaped, so the document's
        // keys must not hold quotes or backslashes.
        out += "\"" + Narrow(key) + "\":" + Json(child);
    }
    return out + "}";
}

// The default document, checked by Python's json module against the table
// of paths it must hold (and nothing else).
TEST_F(StorageOperationsTest, DefaultDocumentHoldsExactlyTheDefaultPaths)
{
    // Values are written as keys of empty objects because the tree stores them that way; "false"
    // here is a node name, not a JSON boolean. host1 is the name the test factory answers by
    // default.
    const std::string expected = R"({"qev": {"id": {"qev": {}}, "devices": {"local": {
        "id": {"local": {}}, "apps": {},
        "shared_data": {"shared_data": {"id": {"shared_data": {}}, "name": {"host1": {}},
                                        "device_type": {"laptop": {}}}},
        "local_data": {"local_data": {"id": {"local_data": {}}, "admin": {"false": {}},
                                      "linked": {"false": {}}, "name": {"host1": {}},
                                      "device_type": {"laptop": {}}}}}}}})";
    // Comparing the parsed objects makes the order of keys irrelevant. On a mismatch the script
    // prints the parsed document instead of "same", so the failing EXPECT_EQ shows what was really
    // there.
    const ToolResult live = RunPython("import json\nexpected = json.loads('''" + expected +
                                          "''')\ngot = json.loads(data)\nsys.stdout.write(b'same' if got == expected else "
                                          "repr(got).encode())\n",
                                      Bytes(Json(Document())));
    ASSERT_EQ(live.exitCode, 0);
    EXPECT_EQ(std::string(live.out.begin(), live.out.end()), "same");
    // Every live node starts with revision 1.
    for (const std::string& line : Flatten(Document())) {
        // The revision is whatever follows the last space of the line.
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), "1") << line;
    }

    // The detached form: the same paths, every node Set (0) and revision 1;
    // the live document is not touched by it.
    CQDataNode tree = Tree({"stale"});
    // The output tree starts with a "stale" node, so the equal paths below also prove that Reset
    // throws away what the tree held before.
    ASSERT_EQ(ops.Reset(&tree), rc::Ok);
    EXPECT_EQ(Paths(tree), Paths(Document()));
    for (const std::string& line : Flatten(tree)) {
        // Cutting at the first space leaves kind and revision together, which works because no
        // default path holds a space.
        EXPECT_EQ(line.substr(line.find(' ')), " 0 1") << line;
    }
}

TEST_F(StorageOperationsTest, DefaultDocumentWithEmptyHostNameAndFailingHostQuery)
{
    factory.hostName.clear();
    CQDataNode tree;
    ASSERT_EQ(ops.Reset(&tree), rc::Ok);
    // An empty host name is no error: name gets a child with an empty key, so its path ends in a
    // slash.
    EXPECT_TRUE(Has(Paths(tree), "qev/devices/local/shared_data/shared_data/name/"));
    // A failing host name query is different from an empty name: its code comes back from Reset
    // unchanged.
    factory.hostCode = rc::IoFailed;
    EXPECT_EQ(ops.Reset(&tree), rc::IoFailed);
}

// One row of the Insert table. The document is reset, before is applied, then change is inserted
// with importMode and appsOnly, and the result tree and the document's paths are checked. An empty
// result list means "must be empty" when code is Ok, but "not compared" when code is a failure.
struct InsertCase {
    const char* name;
    std::vector<std::string> before; // applied first (Update unless given)
    std::vector<std::string> change;
    // With 0 the nodes on the path are raised by one and recorded as Update (2); with 1 they keep
    // their revision and are recorded as ImportedUpdate (4).
    std::uint64_t importMode;
    bool appsOnly;
    OrnCode code;
    std::vector<std::string> result; // "path kind revision", exactly
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// Example of the counting: linked holds false at revision 1 and the change asks for true. The old
// value is recorded as Remove with 1 + 1 = 2, the new one as Set with revision 1, and the nodes
// from qev down to linked go from 1 to 2 as Update. Asking for false again raises nothing and
// leaves the result empty.
TEST_F(StorageOperationsTest, InsertAppliesKindsAndRevisions)
{
    // The first number after a path is the kind: 0 Set, 1 Remove, 2 Update, 3 Ensure, 4
    // ImportedUpdate, 5 Descend. The second is the revision. A line without numbers, and parents
    // not listed themselves, stand for Update at revision 1, which matches the fresh document.
    // That is why most cases pass the revision check, while "qev 2 5" against revision 1 is a gap.
    // With appsOnly the numbers above the applications are not checked, so "qev 2 9" goes through.
    const std::vector<InsertCase> cases = {
        {"scalar with the same value changes nothing", {}, {L + "/linked/false"}, 0, false, rc::Ok, {}, {L + "/linked/false"}, {}},
        {"scalar with a new value: old Remove raised, new Set, path Update raised",
         {}, {L + "/linked/true"}, 0, false, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/local_data 2 2", L + " 2 2",
          L + "/linked 2 2", L + "/linked/false 1 2", L + "/linked/true 0 1"},
         {L + "/linked/true"}, {L + "/linked/false"}},
        {"scalar on a node with several children replaces them all",
         {"qev/multi/a", "qev/multi/b"}, {"qev/multi/c"}, 0, false, rc::Ok,
         {"qev 2 3", "qev/multi 2 2", "qev/multi/a 1 2", "qev/multi/b 1 2", "qev/multi/c 0 1"},
         {"qev/multi/c"}, {"qev/multi/a", "qev/multi/b"}},
        {"Set of revision 1 over an existing node takes the old revision plus one",
         {}, {"qev/devices/local/shared_data 0 1", "qev/devices/local/shared_data/x"}, 0, false, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/shared_data 0 2",
          "qev/devices/local/shared_data/x 0 1"},
         {"qev/devices/local/shared_data/x"}, {"qev/devices/local/shared_data/shared_data"}},
        {"Set of another revision takes that revision",
         {}, {"qev/devices/local/shared_data 0 7", "qev/devices/local/shared_data/y"}, 0, false, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/shared_data 0 7",
          "qev/devices/local/shared_data/y 0 1"},
         {"qev/devices/local/shared_data"}, {"qev/devices/local/shared_data/shared_data"}},
        {"import mode keeps revisions and records ImportedUpdate",
         {}, {L + "/linked/true"}, 1, false, rc::Ok,
         {"qev 4 1", "qev/devices 4 1", "qev/devices/local 4 1", "qev/devices/local/local_data 4 1", L + " 4 1",
          L + "/linked 4 1", L + "/linked/false 1 2", L + "/linked/true 0 1"},
         {L + "/linked/true"}, {}},
        {"Ensure on existing nodes always reports a change",
         {}, {"qev 3 1", "qev/devices 3 1"}, 0, false, rc::Ok,
         {"qev 3 1", "qev/devices 3 1"}, {}, {}},
        {"Ensure raises to a higher revision and creates what is missing",
         {}, {"qev 3 5", "qev/new 3 4"}, 0, false, rc::Ok,
         {"qev 3 5", "qev/new 3 4"}, {"qev/new"}, {}},
        {"Remove records the subtree with raised revisions",
         {}, {"qev/devices/local/shared_data 1 1"}, 0, false, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/shared_data 1 2",
          "qev/devices/local/shared_data/shared_data 1 2", "qev/devices/local/shared_data/shared_data/device_type 1 2",
          "qev/devices/local/shared_data/shared_data/device_type/laptop 1 2",
          "qev/devices/local/shared_data/shared_data/id 1 2",
          "qev/devices/local/shared_data/shared_data/id/shared_data 1 2",
          "qev/devices/local/shared_data/shared_data/name 1 2",
          "qev/devices/local/shared_data/shared_data/name/host1 1 2"},
         {}, {"qev/devices/local/shared_data"}},
        {"Remove and Descend of a missing key change nothing",
         {}, {"qev/missing 1 1", "qev/gone 5 1", "qev/gone/x 0 1"}, 0, false, rc::Ok, {}, {}, {"qev/missing", "qev/gone"}},
        {"Descend applies below an existing node",
         {}, {"qev 5 1", "qev/devices 5 1", "qev/devices/local 5 1", "qev/devices/local/apps 5 1",
              "qev/devices/local/apps/a 0 1"}, 0, false, rc::Ok,
         {"qev 5 2", "qev/devices 5 2", "qev/devices/local 5 2", "qev/devices/local/apps 5 2",
          "qev/devices/local/apps/a 0 1"},
         {"qev/devices/local/apps/a"}, {}},
        {"Update on a missing node creates it and records Set",
         {}, {"qev/devices/local/apps/a/id/a"}, 0, true, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/apps 2 2",
          "qev/devices/local/apps/a 0 1", "qev/devices/local/apps/a/id 0 1", "qev/devices/local/apps/a/id/a 0 1"},
         {"qev/devices/local/apps/a/id/a"}, {}},
        {"a change newer than the document is a revision gap", {}, {"qev 2 5", L + "/linked/true"}, 0, false,
         storagerc::RevisionGap, {}, {L + "/linked/false"}, {L + "/linked/true"}},
        {"apps only checks revisions of the applications alone",
         {}, {"qev 2 9", "qev/devices/local/apps/a/x"}, 0, true, rc::Ok,
         {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2", "qev/devices/local/apps 2 2",
          "qev/devices/local/apps/a 0 1", "qev/devices/local/apps/a/x 0 1"},
         {"qev/devices/local/apps/a/x"}, {}},
        {"apps only without applications in the change set", {}, {L + "/linked/true"}, 0, true, rc::BadData, {},
         {L + "/linked/false"}, {}},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a reset the rows would build on each other and the expected revisions would
        // depend on their order.
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // This step raises revisions too. Inserting qev/multi/a and qev/multi/b takes qev from 1
        // to 2 and creates multi at 1, so the row's own change then ends at "qev 2 3" and
        // "qev/multi 2 2".
        if (!c.before.empty()) {
            CQDataNode before;
            ASSERT_EQ(ops.Insert(TreeOf(c.before), before, 0, false), rc::Ok);
        }
        const CQDataNode change = TreeOf(c.change);
        // The copy has to be taken before the call, since it is the reference for the later check
        // that Insert leaves its input alone.
        CQDataNode copy;
        ASSERT_EQ(copy.CopyFrom(change), rc::Ok);
        CQDataNode result;
        EXPECT_EQ(ops.Insert(change, result, c.importMode, c.appsOnly), c.code);
        // This is how the "change nothing" rows are enforced: they expect Ok and list no result,
        // so the flattened result must be empty as well.
        if (!c.result.empty() || c.code == rc::Ok) {
            EXPECT_EQ(Flatten(result), c.result);
        }
        EXPECT_EQ(Flatten(change), Flatten(copy)) << "the caller's change set is not touched";
        // The result is a record of the change and still lists removed nodes, for example
        // linked/false with kind 1. Whether a node is really gone can only be seen in the live
        // document.
        const std::vector<std::string> doc = Paths(Document());
        for (const std::string& p : c.present) {
            EXPECT_TRUE(Has(doc, p)) << p;
        }
        for (const std::string& p : c.absent) {
            EXPECT_FALSE(Has(doc, p)) << p;
        }
    }
}

TEST_F(StorageOperationsTest, ApplyingASelectionRemovesItOnceAndThenNothing)
{
    CQDataNode selection;
    // Select turns the pattern into a change set: Descend nodes down to shared_data and Remove
    // from there on. It can be passed to Insert as it is.
    ASSERT_EQ(ops.Select(Tree({"qev/devices/local/shared_data"}), selection), rc::Ok);
    CQDataNode result;
    ASSERT_EQ(ops.Insert(selection, result, 0, false), rc::Ok);
    EXPECT_FALSE(Has(Paths(Document()), "qev/devices/local/shared_data"));
    // The selection carried revision 1 for the removal; the result reports it raised to 2.
    EXPECT_TRUE(Has(Flatten(result), "qev/devices/local/shared_data 1 2"));
    CQDataNode again;
    ASSERT_EQ(ops.Insert(selection, again, 0, false), rc::Ok);
    // The second run meets a Remove for a key that is no longer there, which counts as no change,
    // so not even the path nodes are reported.
    EXPECT_TRUE(again.children.empty());
}

// Nodes leading to a selection come out as Descend (5) and the selected subtree as Remove (1). The
// cases share one default document with no reset between them, so they also depend on Select
// leaving it unchanged.
TEST_F(StorageOperationsTest, SelectCases)
{
    struct Case {
        const char* name;
        std::vector<std::string> pattern;
        std::vector<std::string> expected;
    };
    // The key id serves to name an object. Alone below local it selects local with all its
    // contents, apps and shared_data included. Next to linked it adds nothing, and just linked is
    // selected. A missing key still gives a Remove, which does no harm later because Insert
    // ignores the removal of a missing key.
    const std::vector<Case> cases = {
        {"a leaf naming a missing key still yields its removal", {"qev/nothing"},
         {"qev 5 1", "qev/nothing 1 1"}},
        {"a node whose only child is id selects the whole object", {"qev/devices/local/id/local"},
         {"qev 5 1", "qev/devices 5 1", "qev/devices/local 1 1", "qev/devices/local/apps 1 1",
          "qev/devices/local/id 1 1", "qev/devices/local/id/local 1 1", "qev/devices/local/local_data 1 1",
          "qev/devices/local/local_data/local_data 1 1", L + "/admin 1 1", L + "/admin/false 1 1",
          L + "/device_type 1 1", L + "/device_type/laptop 1 1", L + "/id 1 1", L + "/id/local_data 1 1",
          L + "/linked 1 1", L + "/linked/false 1 1", L + "/name 1 1", L + "/name/host1 1 1",
          "qev/devices/local/shared_data 1 1", "qev/devices/local/shared_data/shared_data 1 1",
          "qev/devices/local/shared_data/shared_data/device_type 1 1",
          "qev/devices/local/shared_data/shared_data/device_type/laptop 1 1",
          "qev/devices/local/shared_data/shared_data/id 1 1",
          "qev/devices/local/shared_data/shared_data/id/shared_data 1 1",
          "qev/devices/local/shared_data/shared_data/name 1 1",
          "qev/devices/local/shared_data/shared_data/name/host1 1 1"}},
        {"id beside other keys is skipped", {L + "/id/local_data", L + "/linked"},
         {"qev 5 1", "qev/devices 5 1", "qev/devices/local 5 1", "qev/devices/local/local_data 5 1", L + " 5 1",
          L + "/linked 1 1", L + "/linked/false 1 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQDataNode out;
        ASSERT_EQ(ops.Select(TreeOf(c.pattern), out), rc::Ok);
        EXPECT_EQ(Flatten(out), c.expected);
    }
}

TEST_F(StorageOperationsTest, DiffOfEqualDataAddsNothingAndOfANewScalarAddsOldAndNew)
{
    CQDataNode same;
    ASSERT_EQ(ops.Diff(Document(), same), rc::Ok);
    EXPECT_TRUE(same.children.empty());

    // Make the document's revisions differ from 1 so that copying them shows.
    CQDataNode ignored;
    // Changing admin raises the path down to the inner local_data to 2 but leaves its sibling
    // linked at 1, so the two revisions can be told apart in the diff.
    ASSERT_EQ(ops.Insert(TreeOf({L + "/admin/true"}), ignored, 0, false), rc::Ok);
    CQDataNode change;
    ASSERT_EQ(ops.Diff(TreeOf({L + "/linked/true"}), change), rc::Ok);
    // Path nodes carry the document's present revisions, 2 down to the inner local_data and 1 for
    // linked. The old value false appears as Remove with its own revision 1 and the new value true
    // as Set with 1.
    EXPECT_EQ(Flatten(change),
              (std::vector<std::string>{"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2",
                                        "qev/devices/local/local_data 2 2", L + " 2 2", L + "/linked 2 1",
                                        L + "/linked/false 1 1", L + "/linked/true 0 1"}));
    CQDataNode result;
    // The diff applies without a revision gap because its numbers equal those of the document, and
    // nothing may change the document between Diff and Insert for that to hold.
    ASSERT_EQ(ops.Insert(change, result, 0, false), rc::Ok);
    EXPECT_TRUE(Has(Paths(Document()), L + "/linked/true"));
}

// A list replaced by Select of the list and Diff of the new list on one
// change set: kept elements stay out, dropped ones go, new ones come.
TEST_F(StorageOperationsTest, SelectThenDiffReplacesAList)
{
    CQDataNode ignored;
    ASSERT_EQ(ops.Insert(TreeOf({"qev/list/a/id/a", "qev/list/b/id/b"}), ignored, 0, false), rc::Ok);
    CQDataNode change;
    // Select has to come first: it marks the list with a and b as removed, and Diff then corrects
    // those marks in the same change set.
    ASSERT_EQ(ops.Select(Tree({"qev/list"}), change), rc::Ok);
    // Diff finds a equal in both lists and takes its removal back out, leaves b marked as Remove,
    // and adds c as Set. The list node itself turns from Remove into Update, otherwise applying
    // the change would drop the whole list.
    ASSERT_EQ(ops.Diff(TreeOf({"qev/list/a/id/a", "qev/list/c/id/c"}), change), rc::Ok);
    const std::vector<std::string> paths = Paths(change);
    EXPECT_FALSE(Has(paths, "qev/list/a"));
    EXPECT_TRUE(Has(Flatten(change), "qev/list/b 1 1"));
    EXPECT_TRUE(Has(Flatten(change), "qev/list/c 0 1"));
    EXPECT_TRUE(Has(Flatten(change), "qev/list 2 1"));
    CQDataNode result;
    ASSERT_EQ(ops.Insert(change, result, 0, false), rc::Ok);
    const std::vector<std::string> doc = Paths(Document());
    EXPECT_TRUE(Has(doc, "qev/list/a/id/a"));
    EXPECT_FALSE(Has(doc, "qev/list/b"));
    EXPECT_TRUE(Has(doc, "qev/list/c/id/c"));
    // The kept element was never part of the change, so it is not reported as changed either.
    EXPECT_FALSE(Has(Paths(result), "qev/list/a"));
}

TEST_F(StorageOperationsTest, GetSubtreeOfTheDocumentAndOfOneApplication)
{
    CQDataNode ignored;
    ASSERT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/a/id/a", "qev/devices/local/apps/a/v/1"}), ignored, 0,
                         false),
              rc::Ok);
    CQDataNode whole;
    ASSERT_EQ(ops.GetSubtree(whole, false, nullptr, nullptr), rc::Ok);
    EXPECT_EQ(Paths(whole), Paths(Document()));
    for (const std::string& line : Flatten(whole)) {
        // Two characters, the space and the kind, are compared. The revision is left out because
        // the insert above raised the nodes on the path to the application, so it is not the same
        // throughout.
        EXPECT_EQ(line.substr(line.find(' '), 2), " 0") << line;
    }

    CQDataNode app;
    ASSERT_EQ(ops.GetSubtree(app, true, u"local", u"a"), rc::Ok);
    EXPECT_EQ(app.type, 3u);
    // The nodes above the application are Ensure (3) with the document's revision 2, raised from 1
    // by the insert, and the application and all below it are Set (0) with revision 1. Nothing
    // else of the device is exported.
    EXPECT_EQ(Flatten(app), (std::vector<std::string>{"qev 3 2", "qev/devices 3 2", "qev/devices/local 3 2",
                                                      "qev/devices/local/apps 3 2", "qev/devices/local/apps/a 0 1",
                                                      "qev/devices/local/apps/a/id 0 1",
                                                      "qev/devices/local/apps/a/id/a 0 1",
                                                      "qev/devices/local/apps/a/v 0 1",
                                                      "qev/devices/local/apps/a/v/1 0 1"}));
    // An unknown application and an unknown device both count as a bad argument, unlike a document
    // that has no qev, which gives BadData.
    EXPECT_EQ(ops.GetSubtree(app, true, u"local", u"missing"), rc::BadArgument);
    EXPECT_EQ(ops.GetSubtree(app, true, u"other", u"a"), rc::BadArgument);
    // Applied elsewhere, the exported application lands in place.
    CQDocStore other;
    CQChangeNotifier otherNotifier(&other);
    // The second document is still at revision 1 while the export says 2. Ensure accepts that and
    // raises the node, where an Update from a newer revision, as in the "qev 2 5" case, would be
    // refused as a gap.
    CQStorageOperations otherOps(&other, &otherNotifier, nullptr, &factory);
    ASSERT_EQ(otherOps.Reset(nullptr), rc::Ok);
    CQDataNode exported;
    ASSERT_EQ(ops.GetSubtree(exported, true, u"local", u"a"), rc::Ok);
    CQDataNode result;
    ASSERT_EQ(otherOps.Insert(exported, result, 0, false), rc::Ok);
    CQDataNode otherDoc;
    ASSERT_EQ(CQDocNode::ToDataNode(otherDoc, other.root), rc::Ok);
    EXPECT_TRUE(Has(Paths(otherDoc), "qev/devices/local/apps/a/v/1"));
}

TEST_F(StorageOperationsTest, MergeRequiresTheNextRevision)
{
    // Unlike a change set for Insert, this one already carries the final revisions: the nodes on
    // the path are at 2, the revision the document is to have afterwards.
    const std::vector<std::string> path = {"qev 2 2", "qev/devices 2 2", "qev/devices/local 2 2",
                                           "qev/devices/local/local_data 2 2", L + " 2 2", L + "/linked 2 2",
                                           L + "/linked/false 1 2", L + "/linked/true 0 1"};
    // The document is at 1, so the one revision Merge takes is 2. A change at 1 is already
    // applied, and one at 3 has skipped a step.
    CQDataNode same = TreeOf({"qev 2 1"});
    EXPECT_EQ(ops.Merge(same, false, nullptr), storagerc::AlreadyApplied);
    CQDataNode ahead = TreeOf({"qev 2 3"});
    EXPECT_EQ(ops.Merge(ahead, false, nullptr), storagerc::RevisionGap);
    EXPECT_EQ(ops.Merge(TreeOf({L + "/linked/true"}), true, nullptr), rc::BadData);
    // None of the three refused calls may have touched the document.
    EXPECT_TRUE(Has(Paths(Document()), L + "/linked/false"));

    CQDataNode result;
    ASSERT_EQ(ops.Merge(TreeOf(path), false, &result), rc::Ok);
    const std::vector<std::string> doc = Flatten(Document());
    // Nodes read back from the document show kind 0 whatever kind the change had; the revision 2
    // is the one taken from the change set.
    EXPECT_TRUE(Has(doc, L + "/linked 0 2"));
    EXPECT_TRUE(Has(doc, L + "/linked/true 0 1"));
    EXPECT_FALSE(Has(Paths(Document()), L + "/linked/false"));
    EXPECT_TRUE(Has(doc, "qev 0 2"));
    // Merge reports the removed value with the revision it had in the document, 1, not the 2 given
    // in the change set.
    EXPECT_TRUE(Has(Flatten(result), L + "/linked/false 1 1"));
    // The same change set again is already applied.
    EXPECT_EQ(ops.Merge(TreeOf(path), false, nullptr), storagerc::AlreadyApplied);
}

// Runs the fixture with a MarkingValidator. The flag is set before the base SetUp because the
// factory reads it at the moment it is asked for a validator, and the validator is then kept for
// good; the first operation, Reset, already runs in the base SetUp.
class ValidatingOperationsTest : public StorageOperationsTest {
protected:
    void SetUp() override
    {
        factory.withStructure = true;
        StorageOperationsTest::SetUp();
    }
};

TEST_F(ValidatingOperationsTest, RefusedApplicationIsLeftOutAndTheRestApplied)
{
    CQDataNode result;
    // The validator empties the change of evil because of its key bad and turns it into Descend,
    // which does nothing on an application the document lacks. For part, just the member oops gets
    // that treatment, so v still arrives. The code says that something was left out, not that
    // nothing was applied.
    EXPECT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/good/v/1", "qev/devices/local/apps/evil/bad/1",
                                 "qev/devices/local/apps/part/v/2", "qev/devices/local/apps/part/oops/3",
                                 L + "/linked/true"}),
                         result, 0, false),
              rc::DataPartlyRejected);
    const std::vector<std::string> doc = Paths(Document());
    EXPECT_TRUE(Has(doc, "qev/devices/local/apps/good/v/1"));
    EXPECT_FALSE(Has(doc, "qev/devices/local/apps/evil"));
    EXPECT_TRUE(Has(doc, "qev/devices/local/apps/part/v/2"));
    EXPECT_FALSE(Has(doc, "qev/devices/local/apps/part/oops"));
    EXPECT_TRUE(Has(doc, L + "/linked/true"));
    EXPECT_FALSE(Has(Paths(result), "qev/devices/local/apps/evil"));
    ASSERT_NE(factory.validator, nullptr);
    // One call per application in the change: good, evil and part. linked lies outside the
    // applications and is not validated.
    EXPECT_EQ(factory.validator->calls, 3);
    EXPECT_TRUE(factory.validator->lastLocal);

    // The validator is made once and kept.
    CQDataNode again;
    EXPECT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/good/v/2"}), again, 0, false), rc::Ok);
    EXPECT_EQ(factory.validatorsMade, 1);
    // The validator saw the application as it will be after the change.
    EXPECT_EQ(factory.validator->lastAppChildren, 1u);
}

// Validation work is bounded per change, not per application: once the
// validator says the change's budget is spent, the walk stops at every level
// of the structure and nothing of the change is applied.
TEST_F(ValidatingOperationsTest, SpentBudgetRefusesTheWholeChange)
{
    const CQDataNode before = Document();
    CQDataNode result;
    // The applications are visited in key order: good and a pass, b holds the key spent and uses
    // up the budget on the third call. Neither c on the same device nor d on the next device is
    // reached.
    EXPECT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/good/v/1", "qev/devices/other/apps/a/v/1",
                                 "qev/devices/other/apps/b/spent/1", "qev/devices/other/apps/c/v/1",
                                 "qev/devices/zz/apps/d/v/1", L + "/linked/true"}),
                         result, 0, false),
              rc::LimitExceeded);
    // Comparing flattened lines covers revisions as well as paths, so even a raised number on qev
    // would fail here. The valid parts, good and linked, must be missing too.
    EXPECT_EQ(Flatten(Document()), Flatten(before));
    EXPECT_TRUE(result.children.empty());
    ASSERT_NE(factory.validator, nullptr);
    EXPECT_EQ(factory.validator->changes, 1);
    EXPECT_EQ(factory.validator->calls, 3) << "no application is validated after the budget is spent";

    // The next change has a budget of its own.
    EXPECT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/good/v/1", "qev/devices/other/apps/a/v/1"}), result,
                         0, false),
              rc::Ok);
    EXPECT_EQ(factory.validator->changes, 2);
    // Three calls from the refused change plus two for this one. It passes because BeginChange
    // clears the spent mark.
    EXPECT_EQ(factory.validator->calls, 5);
    EXPECT_TRUE(Has(Paths(Document()), "qev/devices/other/apps/a/v/1"));
}

// withStructure stays false here, so the factory falls back to the base CreateValidator. The same
// evil/bad entry that the marking validator refuses is then stored in full and Insert returns Ok.
TEST_F(StorageOperationsTest, EmptyStructureTurnsValidationOff)
{
    CQDataNode result;
    EXPECT_EQ(ops.Insert(TreeOf({"qev/devices/local/apps/evil/bad/1"}), result, 0, false), rc::Ok);
    EXPECT_TRUE(Has(Paths(Document()), "qev/devices/local/apps/evil/bad/1"));
}

TEST(CQStorageOperations, WholeDocumentExportNeverFailsOnMissingPaths)
{
    TestOperationsFactory factory;
    CQDocStore store; // no qev at all
    CQStorageOperations ops(&store, nullptr, nullptr, &factory);
    CQDataNode whole = Tree({"stale"});
    // A whole export of a document without qev is an empty tree, and the stale content is cleared.
    // Exporting one application needs the path to it, so the same store answers BadData below.
    ASSERT_EQ(ops.GetSubtree(whole, false, nullptr, nullptr), rc::Ok);
    EXPECT_TRUE(whole.children.empty());
    EXPECT_EQ(ops.GetSubtree(whole, true, u"local", u"a"), rc::BadData);
}

TEST(CQStorageOperations, RefusesMissingStoreAndChangesWithoutNotifier)
{
    TestOperationsFactory factory;
    // A constructor cannot return a code, so the missing store is reported through
    // ConstructionStatus.
    CQStorageOperations none(nullptr, nullptr, nullptr, &factory);
    EXPECT_EQ(none.ConstructionStatus(), rc::BadArgument);
    CQDocStore store;
    CQStorageOperations readOnly(&store, nullptr, nullptr, &factory);
    // Reset works without a notifier; Insert and Merge, which apply changes, refuse with
    // BadArgument.
    ASSERT_EQ(readOnly.Reset(nullptr), rc::Ok);
    CQDataNode result;
    EXPECT_EQ(readOnly.Insert(Tree({"qev/x"}), result, 0, false), rc::BadArgument);
    EXPECT_EQ(readOnly.Merge(Tree({"qev/x"}), false, nullptr), rc::BadArgument);
}

} // namespace
