#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "document/CQChangeListenerQueue.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "document/CQDocStore.h"
#include "document/DocLimits.h"
#include "tests/common/SmallStack.h"

using doctest::Dump;
using doctest::N;
using doctest::U8;

namespace {

// A relay that records the notices it gets, in order, as "+name" (set) or
// "-name" (removal).
class RecordingRelay : public CQChangeListenerQueue {
public:
    explicit RecordingRelay(std::vector<std::string>& log, std::string tag = "") : m_log(log), m_tag(tag) {}
    OrnCode FireKindA(const CQDocNodeRef& node) override
    {
        m_log.push_back(m_tag + "-" + U8(node->name));
        return rc::Ok;
    }
    OrnCode FireKindB(const CQDocNodeRef& node) override
    {
        m_log.push_back(m_tag + "+" + U8(node->name));
        return rc::Ok;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// A node that reports whether it is still alive through a second reference
// kept by the test: the count tells who else holds it.
std::uint32_t Count(const CQDocNodeRef& node)
{
    return node->refCount.load();
}

CQDocNodeRef Live(const CQDataNode& data)
{
    CQDocNodeRef node;
    EXPECT_EQ(CQDocNode::Create(node), rc::Ok);
    EXPECT_EQ(CQDocNode::CopyChildrenFromDataNode(node, data), rc::Ok);
    return node;
}

// Positions for every node of a pattern below `slot`, each with a relay.
void Watch(CQWatchSlot& slot, const CQDataNode& pattern, std::vector<std::unique_ptr<RecordingRelay>>& relays,
           std::vector<std::string>& log)
{
    for (const auto& child : pattern.children) {
        auto& position = slot.children[child.first];
        if (!position) {
            position = std::make_unique<CQWatchSlot>();
        }
        relays.push_back(std::make_unique<RecordingRelay>(log));
        position->relay = relays.back().get();
        Watch(*position, child.second, relays, log);
    }
}

} // namespace

TEST(CQDocNode, NewNodeAndStoreStartEmpty)
{
    CQDocStore store;
    ASSERT_EQ(store.Status(), rc::Ok);
    EXPECT_EQ(store.root->revision, 1u);
    EXPECT_EQ(store.root->type, 0u);
    EXPECT_TRUE(store.root->children.empty());
    ASSERT_EQ(store.root->observers.Size(), 1u);
    EXPECT_EQ(store.root->observers[0], &store.rootWatchSlot);
    EXPECT_EQ(Dump(store.secondRecord), "");
}

TEST(CQDocNode, ReleasingLastOutsideReferenceFreesWholeSubtree)
{
    // Every node of the subtree is freed: the leak checker of the sanitizer
    // build fails the run otherwise. The counts show that children hold no
    // reference on their parent.
    CQDocNodeRef root = Live(N({{u"a", N({{u"x", N()}, {u"y", N()}})}, {u"b", N()}}));
    EXPECT_EQ(Count(root), 1u);
    CQDocNodeRef a = root->children.at(u"a");
    EXPECT_EQ(Count(a), 2u); // the map entry and this holder
    EXPECT_EQ(a->parent, root.Get());
    root.Reset();
    // The parent is gone; the held child no longer points at it.
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(Count(a), 1u);
    EXPECT_EQ(Dump(a.Get()), "(x y)");
}

// Freeing a tree as deep as the document allows takes no stack per level,
// and nodes that others still hold keep their whole subtree: one above the
// walk's window of remembered levels, one below it.
TEST(CQDocNode, DeepTreeFreesOnASmallStackAndKeepsHeldSubtrees)
{
    CQDataNode chain;
    CQDataNode* level = &chain;
    for (std::size_t i = 0; i < doclimits::kMaxTreeDepth; ++i) {
        ASSERT_EQ(level->children.InsertOrAssign(u"leaf", N()), rc::Ok);
        level = &level->children[u"n"];
    }
    CQDocNodeRef root = Live(chain);
    CQDocNodeRef held[2];
    const std::size_t depths[2] = {30, 1500};
    CQDocNode* node = root.Get();
    for (std::size_t i = 1; i <= depths[1]; ++i) {
        node = node->children.at(u"n").Get();
        if (i == depths[0]) {
            held[0] = CQDocNodeRef(node);
        }
    }
    held[1] = CQDocNodeRef(node);
    RunOnStackOf(128 * 1024, [&] { root.Reset(); });
    EXPECT_EQ(held[0]->parent, nullptr);
    for (std::size_t h = 0; h < 2; ++h) {
        std::size_t below = 0;
        for (const CQDocNode* n = held[h].Get(); n->children.count(u"n") != 0; n = n->children.at(u"n").Get()) {
            EXPECT_EQ(n->children.size(), 2u);
            ++below;
        }
        EXPECT_EQ(below, doclimits::kMaxTreeDepth - depths[h]) << h;
    }
    // The deeper one hangs below the upper one still.
    EXPECT_EQ(held[1]->Depth(), depths[1] - depths[0]);
    RunOnStackOf(128 * 1024, [&] {
        held[0].Reset();
        held[1].Reset();
    });
}

TEST(CQDocNode, SetChildOnExistingKeyKeepsNodeAndReportsOrderedNotices)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingRelay>> relays;
    Watch(store.rootWatchSlot, N({{u"k", N({{u"*", N({{u"*", N()}})}})}}), relays, log);

    CQDocNodeRef first = Live(N({{u"old", N({{u"deep", N()}})}, {u"old2", N()}}));
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"k", first), rc::Ok);
    CQDocNodeRef k = store.root->children.at(u"k");
    log.clear();

    CQDocNodeRef second = Live(N({{u"new", N({{u"leaf", N()}})}}, 7, 3));
    CQDocNodeMap::iterator position;
    ASSERT_EQ(CQDocNode::SetChild(store.root, doctest::Wide(u"k"), second, &position), rc::Ok);
    EXPECT_EQ(position->second.Get(), k.Get()); // same node identity
    EXPECT_EQ(k->revision, 7u);
    EXPECT_EQ(k->type, 3u);
    EXPECT_EQ(Dump(k.Get()), "<7,3>(new(leaf))");
    // Set again, old descendants removed deepest first, new ones set parent first.
    EXPECT_EQ(log, (std::vector<std::string>{"+k", "-deep", "-old", "-old2", "+new", "+leaf"}));
}

TEST(CQDocNode, SetFromSourceWithoutChildrenTakesTypeAndRevision)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"k", Live(N({{u"x", N()}}))), rc::Ok);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"k", Live(N({}, 9, 2))), rc::Ok);
    EXPECT_EQ(Dump(store.root.Get()), "(k<9,2>)");
}

TEST(CQDocNode, RemovedNodeHeldByCallerKeepsNameButNotParent)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"a", Live(N({{u"b", N({{u"c", N()}})}}))), rc::Ok);
    CQDocNodeRef a = store.root->children.at(u"a");
    CQDocNodeRef b = a->children.at(u"b");
    ASSERT_EQ(CQDocNode::RemoveChild(store.root, store.root->children.find(u"a")), rc::Ok);
    EXPECT_TRUE(store.root->children.empty());
    EXPECT_EQ(U8(b->name), "b");
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_TRUE(b->children.empty()); // its descendants were removed first
    EXPECT_EQ(Count(a), 1u);
    EXPECT_EQ(Count(b), 1u);
    a.Reset();
    EXPECT_EQ(U8(b->name), "b"); // the former parent is gone, b is intact
}

TEST(CQDocNode, LinkingUnderItselfIsRefused)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"a", Live(N())), rc::Ok);
    CQDocNodeRef a = store.root->children.at(u"a");
    // Only a corrupted child map can offer a node as its own child.
    a->children.emplace(u"self", a);
    EXPECT_EQ(CQDocNode::SetChild(a, u"self", Live(N({{u"x", N()}}))), rc::BadArgument);
    EXPECT_EQ(a->children.size(), 1u); // nothing was copied in
    a->children.erase(u"self");
}

TEST(CQDocNode, CopyingAnAncestorBelowItselfCopiesItsFormerState)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"a", Live(N({{u"b", N({{u"c", N()}})}}))), rc::Ok);
    CQDocNodeRef a = store.root->children.at(u"a");
    CQDocNodeRef b = a->children.at(u"b");
    ASSERT_EQ(CQDocNode::SetChild(b, u"again", a), rc::Ok);
    EXPECT_EQ(Dump(store.root.Get()), "(a(b(again(b(c)) c)))");
    // A source inside the destination's subtree is copied as it was too.
    CQDocNodeRef c = b->children.at(u"again")->children.at(u"b");
    ASSERT_EQ(CQDocNode::CopyChildrenFromNode(b, c), rc::Ok);
    EXPECT_EQ(Dump(store.root.Get()), "(a(b(c)))");
}

TEST(CQDocNode, StarNamedNodeUnderStarPositionGetsPositionTwice)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingRelay>> relays;
    Watch(store.rootWatchSlot, N({{u"*", N()}}), relays, log);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"*", Live(N())), rc::Ok);
    CQDocNodeRef star = store.root->children.at(u"*");
    ASSERT_EQ(star->observers.Size(), 2u);
    EXPECT_EQ(star->observers[0], star->observers[1]);
    EXPECT_EQ(log, (std::vector<std::string>{"+*", "+*"}));
}

TEST(CQDocNode, DetachedRoundTripKeepsKeysTypesAndRevisions)
{
    const CQDataNode data =
        N({{u"a", N({{u"x", N({}, 4, 5)}}, 2, 1)}, {u"", N({}, 3, 0)}, {u"\u0100", N()}}, 8, 4);
    CQDocNodeRef live = Live(data);
    CQDataNode back;
    ASSERT_EQ(CQDocNode::ToDataNode(back, live), rc::Ok);
    EXPECT_EQ(Dump(back), Dump(data));
    EXPECT_EQ(Dump(back), "<8,4>(<3,0> \xc4\x80 a<2,1>(x<4,5>))");

    CQDocNodeRef empty = Live(N({}, 6, 2));
    ASSERT_EQ(CQDocNode::ToDataNode(back, empty), rc::Ok);
    EXPECT_EQ(Dump(back), "<6,2>");
}

TEST(CQDocNode, CopyFromDetachedReplacesEvenSameKeys)
{
    CQDocStore store;
    doctest::StoreLock lock(store);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingRelay>> relays;
    Watch(store.rootWatchSlot, N({{u"a", N({{u"*", N()}})}}), relays, log);
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"a", Live(N({{u"same", N()}}))), rc::Ok);
    CQDocNodeRef oldSame = store.root->children.at(u"a")->children.at(u"same");
    log.clear();
    ASSERT_EQ(CQDocNode::CopyChildrenFromDataNode(store.root->children.at(u"a"), N({{u"same", N()}})),
              rc::Ok);
    EXPECT_EQ(log, (std::vector<std::string>{"-same", "+same"}));
    EXPECT_NE(store.root->children.at(u"a")->children.at(u"same").Get(), oldSame.Get());
}

TEST(CQDocNode, TreeDepthIsBounded)
{
    // A chain exactly as deep as the limit is accepted; one level more is
    // refused and the target is unchanged by the detached load.
    auto chain = [](std::size_t levels) {
        CQDataNode top;
        for (std::size_t i = 0; i < levels; ++i) {
            CQDataNode parent;
            EXPECT_EQ(CQDataNode::SetChild(parent.children, u"n", top), rc::Ok);
            top = std::move(parent);
        }
        return top;
    };
    CQDocStore store;
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, chain(doclimits::kMaxTreeDepth)), rc::Ok);
    CQDataNode back;
    ASSERT_EQ(CQDocNode::ToDataNode(back, store.root), rc::Ok);

    ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, N({{u"keep", N()}})), rc::Ok);
    EXPECT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, chain(doclimits::kMaxTreeDepth + 1)),
              rc::BadData);
    EXPECT_EQ(Dump(store.root.Get()), "(keep)");

    // Growing the live tree below its limit node by node is refused too.
    CQDocNodeRef deepest = store.root;
    ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, chain(doclimits::kMaxTreeDepth)), rc::Ok);
    while (!deepest->children.empty()) {
        deepest = deepest->children.begin()->second;
    }
    EXPECT_EQ(deepest->Depth(), doclimits::kMaxTreeDepth);
    CQDocNodeRef leaf = Live(N());
    EXPECT_EQ(CQDocNode::SetChild(deepest, u"more", leaf), rc::BadData);
}
