#include <gtest/gtest.h>

#include "DocTestUtil.h"
#include "document/CQDataNode.h"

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
    other.InsertOrAssign(u"x", N());
    other.InsertOrAssign(u"y", S(u"z"));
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
