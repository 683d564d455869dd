#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "DocTestUtil.h"
#include "document/CQDataNode.h"
#include "document/DocLimits.h"
#include "tests/common/SmallStack.h"

using doctest::Dump;
using doctest::N;
using doctest::S;

TEST(CQDataNode, SetChildReplacesAndLeavesCallerEmptyNode)
{
    CQDataNode parent = N({{u"k", N({{u"old", N({{u"deep", N()}})}})}});
    CQDataNode incoming = N({{u"new", N()}}, 5, 2);
    CQDataNodeMap::iterator position;
    EXPECT_EQ(CQDataNode::SetChild(parent.children, u"k", incoming, &position), rc::AlreadyPresent);
    EXPECT_EQ(Dump(parent), "(k<5,2>(new))");
    EXPECT_EQ(&position->second, &parent.children.at(u"k"));
    EXPECT_EQ(Dump(incoming), ""); // revision 1, type 0, no children

    CQDataNode fresh = S(u"v");
    EXPECT_EQ(CQDataNode::SetChild(parent.children, u"j", fresh), rc::Ok);
    EXPECT_EQ(Dump(parent), "(j(v) k<5,2>(new))");
}

TEST(CQDataNode, MapInsertionsReportPresentKeys)
{
    CQDataNodeMap map;
    EXPECT_EQ(map.InsertOrAssign(u"a", S(u"1")), rc::Ok);
    EXPECT_EQ(map.InsertOrAssign(u"a", S(u"2")), rc::AlreadyPresent);
    EXPECT_EQ(Dump(map.at(u"a")), "(2)");

    // InsertUnique hands the present node back in exchange.
    std::u16string key = u"a";
    CQDataNode prepared = S(u"3");
    EXPECT_EQ(map.InsertUnique(key, prepared), rc::AlreadyPresent);
    EXPECT_EQ(Dump(map.at(u"a")), "(3)");
    EXPECT_EQ(Dump(prepared), "(2)");

    CQDataNodeMap other;
    ASSERT_EQ(other.InsertOrAssign(u"x", N()), rc::Ok);
    ASSERT_EQ(other.InsertOrAssign(u"y", S(u"z")), rc::Ok);
    EXPECT_EQ(map.AssignFrom(other), rc::Ok);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(Dump(map.at(u"y")), "(z)");
    EXPECT_EQ(Dump(other.at(u"y")), "(z)"); // a copy, the source stays
}

TEST(CQDataNode, ScalarIsExactlyOneLeafChild)
{
    struct Case {
        CQDataNode node;
        bool scalar;
    };
    const Case cases[] = {
        {S(u"x"), true},
        {S(u""), true}, // the empty text
        {N(), false},
        {N({{u"x", S(u"y")}}), false},
        {N({{u"a", N()}, {u"b", N()}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.node.IsScalar(), c.scalar) << Dump(c.node);
    }
    EXPECT_EQ(*S(u"x").ScalarText(), u"x");
}

TEST(CQDataNode, KeysFollowUtf16LeByteOrder)
{
    CQDataNode node =
        N({{u"b", N()}, {u"a", N()}, {u"B", N()}, {u"\u0100", N()}, {u"ab", N()}, {u"\u0001", N()}});
    std::u16string order;
    for (const auto& child : node.children) {
        order += child.first + u"|";
    }
    // U+0100 has the low byte 00 and sorts first; U+0001 (01 00) next.
    EXPECT_EQ(order, u"\u0100|\u0001|B|a|ab|b|");
}

namespace {

// The smallest stack the system runs callbacks on.
constexpr std::size_t kSmallestCallbackStack = 128 * 1024;

// Runs fn on a thread with that stack; a walk that recursed once per tree
// level would overflow it on the deepest tree the document stores.
void RunOnSmallestStack(const std::function<void()>& fn) { RunOnStackOf(kSmallestCallbackStack, fn); }

// A chain `depth` levels deep below the returned node; every level also has
// a leaf sibling and a scalar sibling, so the walks meet wide levels too.
CQDataNode DeepChain(std::size_t depth)
{
    CQDataNode root;
    CQDataNode* level = &root;
    for (std::size_t i = 0; i < depth; ++i) {
        EXPECT_EQ(level->children.InsertOrAssign(u"a", N()), rc::Ok);
        EXPECT_EQ(level->children.InsertOrAssign(u"z", S(u"v")), rc::Ok);
        CQDataNodeMap::iterator down;
        CQDataNode next;
        next.revision = i + 2;
        EXPECT_EQ(CQDataNode::SetChild(level->children, u"m", next, &down), rc::Ok);
        level = &down->second;
    }
    return root;
}

// Levels below the node along the "m" children, and whether every level
// carries its revision and siblings as DeepChain made them.
std::size_t ChainDepth(const CQDataNode& root, bool& intact)
{
    intact = true;
    std::size_t depth = 0;
    const CQDataNode* level = &root;
    for (;;) {
        auto down = level->children.find(u"m");
        if (down == level->children.end()) {
            intact = intact && level->children.empty();
            return depth;
        }
        ++depth;
        intact = intact && down->second.revision == depth + 1 && level->children.size() == 3 &&
                 level->children.at(u"a").children.empty() && level->children.at(u"z").IsScalar();
        level = &down->second;
    }
}

} // namespace

TEST(CQDataNode, DeepestStorableTreeCopiesAndFreesOnTheSmallestStack)
{
    const std::size_t depth = doclimits::kMaxTreeDepth;
    CQDataNode source = DeepChain(depth);
    bool intact = false;
    RunOnSmallestStack([&] {
        // Copy construction, CopyFrom, the map's copies, moves over a deep
        // tree, and the destruction of all of them.
        CQDataNode copy = source;
        CQDataNode other = DeepChain(3);
        ASSERT_EQ(other.CopyFrom(copy), rc::Ok);
        CQDataNodeMap map;
        ASSERT_EQ(map.InsertOrAssign(u"k", other), rc::Ok);
        CQDataNodeMap assigned;
        ASSERT_EQ(assigned.AssignFrom(map), rc::Ok);
        EXPECT_EQ(ChainDepth(assigned.at(u"k"), intact), depth);
        EXPECT_TRUE(intact);
        CQDataNode replaced = DeepChain(3);
        replaced = std::move(other); // frees the old tree, takes the deep one
        other = copy;                // copy assignment over an emptied node
        map.clear();
        EXPECT_EQ(ChainDepth(replaced, intact), depth);
        EXPECT_TRUE(intact);
        EXPECT_EQ(ChainDepth(other, intact), depth);
    });
    EXPECT_TRUE(intact);
    EXPECT_EQ(ChainDepth(source, intact), depth);
    EXPECT_TRUE(intact);
    RunOnSmallestStack([&] { CQDataNode gone = std::move(source); });
    EXPECT_TRUE(source.children.empty());
}
