/*
 * Tests the red-black map and the sets and maps built on it. Random operations run side by side
 * with std::map while the shared checker walks the tree after each step, and smaller tests pin
 * down equal keys, key order, node addresses and reference counts. Allocation failures are armed
 * through a setting that outlives the single map, so the fixture clears it before and after each
 * test. Deeply nested maps are copied, cleared and erased on a thread with a small stack, which
 * rules out recursion over the nesting.
 */
#include "OrnMapTestSupport.h"

#include "base/containers/OrnContainerAllocator.h"
#include "base/containers/OrnMap.h"
#include "base/containers/OrnMaps.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

// Text key ordered by its bytes, with a copy that reports failure: stands
// for the text keys of the system in the differential test.
struct ByteKey {
    std::string text;

    // Exchanging two keys needs no memory and so cannot fail, unlike the copy below.
    static void Swap(ByteKey& a, ByteKey& b) noexcept { a.text.swap(b.text); }
    static OrnCode Assign(ByteKey& target, const ByteKey& source) noexcept
    {
        // The function is noexcept, so an exception that got out would end the program; running
        // out of memory has to become a code here.
        try {
            target.text = source.text;
            return rc::Ok;
        } catch (...) {
            return rc::OutOfMemory;
        }
    }
};

struct ByteOrder {
    bool operator()(const std::string& a, const std::string& b) const noexcept
    {
        // The comparison treats bytes as unsigned, so \x80 and \xff sort after the letters. When
        // one text is the beginning of the other, the shorter comes first: "a" before "aB".
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c < 0 || (c == 0 && a.size() < b.size());
    }
    // With both overloads one type can order the strings of the std::map and the keys of the
    // tested map, so the two cannot disagree about order.
    bool operator()(const ByteKey& a, const ByteKey& b) const noexcept { return (*this)(a.text, b.text); }
};

using ByteKeyMap = OrnMap<ByteKey, std::uint32_t, ByteOrder>;

class OrnMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetContainerAllocFailureForTesting(0);
        TakeContainerAllocCountForTesting();
    }
    void TearDown() override { SetContainerAllocFailureForTesting(0); }
};

template <class Map>
std::vector<typename Map::Node*> Nodes(const Map& map)
{
    // The pointers lead to the map's own nodes and hold only as long as those entries stay in the
    // map.
    std::vector<typename Map::Node*> out;
    for (auto* n = map.First(); n != nullptr; n = Map::Next(n)) {
        out.push_back(n);
    }
    return out;
}

TEST_F(OrnMapTest, RandomisedAgainstStdMapKeepsOrderAndInvariants)
{
    // The fixed seed repeats the same sequence on each run, so a step number from a failure
    // message can be reached again.
    std::mt19937 random(20261217);
    ByteKeyMap map;
    std::map<std::string, std::uint32_t, ByteOrder> model;
    auto randomKey = [&] {
        // Up to three characters out of four give 1 + 4 + 16 + 64 = 85 possible keys. With so few,
        // inserts often meet a present key and erases often find one.
        std::string text(random() % 4, '\0');
        for (char& c : text) {
            c = static_cast<char>("aB\x80\xff"[random() % 4]);
        }
        return text;
    };
    for (int step = 0; step < 6000; ++step) {
        const std::string text = randomKey();
        const ByteKey probe{text};
        // Five values in ten try an insert, three erase and two look up, so the map keeps changing
        // but does not drain.
        const int op = static_cast<int>(random() % 10);
        if (op < 5) {
            ByteKeyMap::Node* bound = map.LowerBound(probe);
            // The lower bound is the first entry that does not order before the probe. It equals
            // the probe exactly when the probe does not order before it either.
            const bool present = bound != nullptr && !ByteOrder()(probe, bound->key);
            ASSERT_EQ(present, model.count(text) == 1) << text;
            if (!present) {
                ByteKey key{text};
                std::uint32_t value = static_cast<std::uint32_t>(step);
                // Mostly the found lower bound as hint, sometimes none or a wrong one.
                ByteKeyMap::Node* hint = bound;
                // The hint may help the search but must not affect the outcome: with none, or with
                // a random node, the entry still has to land in its ordered place.
                if (op == 3) {
                    hint = nullptr;
                } else if (op == 4 && map.Count() > 0) {
                    hint = Nodes(map)[random() % map.Count()];
                }
                ByteKeyMap::Node* inserted = nullptr;
                ASSERT_EQ(map.Insert(key, value, hint, &inserted), rc::Ok);
                EXPECT_TRUE(key.text.empty()); // the entry moved in
                ASSERT_NE(inserted, nullptr);
                EXPECT_EQ(inserted->key.text, text);
                model[text] = static_cast<std::uint32_t>(step);
            }
        } else if (op < 8) {
            const OrnCode code = map.Erase(probe);
            EXPECT_EQ(code, model.erase(text) == 1 ? rc::Ok : rc::NotFound) << text;
        } else {
            ByteKeyMap::Node* found = map.Find(probe);
            auto it = model.find(text);
            ASSERT_EQ(found != nullptr, it != model.end());
            if (found != nullptr) {
                EXPECT_EQ(found->value, it->second);
            }
            ByteKeyMap::Node* bound = map.LowerBound(probe);
            auto modelBound = model.lower_bound(text);
            ASSERT_EQ(bound != nullptr, modelBound != model.end());
            if (bound != nullptr) {
                EXPECT_EQ(bound->key.text, modelBound->first);
            }
        }
        // Checked after each operation and not just at the end, so a broken link or colour is
        // reported at the step that caused it.
        ASSERT_EQ(CheckRedBlackInvariants(map), "") << "after step " << step;
        ASSERT_EQ(map.Count(), model.size());
    }
    // Only the map is walked to its end here. The equal counts asserted after the last step
    // already exclude entries left over in the model.
    auto it = model.begin();
    for (const auto& node : map) {
        ASSERT_NE(it, model.end());
        EXPECT_EQ(node.key.text, it->first);
        EXPECT_EQ(node.value, it->second);
        ++it;
    }
}

TEST_F(OrnMapTest, EraseKeepsEveryOtherEntryInItsNode)
{
    OrnMap<std::uint32_t, std::uint32_t> map;
    for (std::uint32_t k = 0; k < 200; ++k) {
        // 7 and 200 have no common factor, so each key from 0 to 199 comes up once but out of
        // order: 0, 7, 14 and so on to 196, then 3.
        std::uint32_t key = k * 7 % 200;
        std::uint32_t value = key + 1000;
        ASSERT_EQ(map.Insert(key, value, nullptr, nullptr), rc::Ok);
    }
    std::map<std::uint32_t, OrnMap<std::uint32_t, std::uint32_t>::Node*> where;
    for (auto* n : Nodes(map)) {
        where[n->key] = n;
    }
    for (std::uint32_t k = 0; k < 200; k += 3) { // removes nodes with two children too
        ASSERT_EQ(map.Erase(k), rc::Ok);
        where.erase(k);
        ASSERT_EQ(CheckRedBlackInvariants(map), "");
    }
    for (const auto& [key, node] : where) {
        // Compares addresses, not just contents. Erasing a node with two children therefore has to
        // relink its neighbour's node; copying that neighbour's entry into the erased place would
        // break pointers held by others.
        EXPECT_EQ(map.Find(key), node);
        EXPECT_EQ(node->value, key + 1000);
    }
}

TEST_F(OrnMapTest, EraseRemovesEveryEqualKeyAndReportsAbsence)
{
    OrnMap<std::uint64_t, int> map;
    const std::uint64_t keys[] = {5, 3, 5, 9, 5, 1};
    for (std::uint64_t k : keys) {
        std::uint64_t key = k;
        int value = 0;
        ASSERT_EQ(map.Insert(key, value, map.LowerBound(k), nullptr), rc::Ok); // no presence check
    }
    EXPECT_EQ(map.Count(), 6u);
    // One call takes out all three entries with key 5, leaving 1, 3 and 9, and still reports a
    // plain success.
    EXPECT_EQ(map.Erase(5), rc::Ok);
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_FALSE(map.Contains(5));
    EXPECT_EQ(map.Erase(5), rc::NotFound);
    // Absent, but it lies between the keys 3 and 9, so the search ends inside the range of the
    // tree and not beyond either end.
    EXPECT_EQ(map.Erase(4), rc::NotFound);
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_EQ(CheckRedBlackInvariants(map), "");
}

TEST_F(OrnMapTest, IntegerKeysCompareUnsigned)
{
    OrnSet<std::int32_t> set;
    for (std::int32_t k : {-1, 0, 1, 0x7FFFFFFF}) {
        std::int32_t key = k;
        ASSERT_EQ(set.Insert(key, nullptr, nullptr), rc::Ok);
    }
    std::vector<std::int32_t> order;
    for (const auto& n : set) {
        order.push_back(n.key);
    }
    // Read as unsigned, -1 is 0xFFFFFFFF, the largest 32-bit value, so it comes last even though
    // the key type is signed.
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 0x7FFFFFFF, -1}));
}

GUID MakeGuid(std::uint8_t first, std::uint8_t last)
{
    GUID g{};
    std::memset(&g, 0, sizeof g);
    // Sets the first byte in memory through a byte pointer, because the order under test is that
    // of the stored bytes and not of the numeric value of the first field.
    reinterpret_cast<std::uint8_t*>(&g)[0] = first;
    g.Data4[7] = last;
    return g;
}

TEST_F(OrnMapTest, GuidSetInsertReportsPresentKeyWithItsPosition)
{
    GuidSet set;
    GuidSet::Node* first = nullptr;
    ASSERT_EQ(set.Insert(MakeGuid(1, 2), &first), rc::Ok);
    GuidSet::Node* again = nullptr;
    // The set looks for the key itself, unlike the plain map, whose Insert accepts equal keys. The
    // caller also gets the node already there and needs no second search.
    EXPECT_EQ(set.Insert(MakeGuid(1, 2), &again), rc::AlreadyPresent);
    EXPECT_EQ(again, first);
    EXPECT_EQ(set.Count(), 1u);
    // Byte order: the last byte decides only when all before are equal.
    ASSERT_EQ(set.Insert(MakeGuid(0, 9), nullptr), rc::Ok);
    ASSERT_EQ(set.Insert(MakeGuid(1, 1), nullptr), rc::Ok);
    std::vector<GUID> order;
    for (const auto& n : set) {
        order.push_back(n.key);
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], MakeGuid(0, 9));
    EXPECT_EQ(order[1], MakeGuid(1, 1));
    EXPECT_EQ(order[2], MakeGuid(1, 2));
    EXPECT_EQ(set.Erase(MakeGuid(7, 7)), rc::NotFound);
    EXPECT_EQ(set.Erase(MakeGuid(1, 1)), rc::Ok);
    EXPECT_EQ(set.Count(), 2u);
}

TEST_F(OrnMapTest, FailedInsertLeavesEntryAndMapUnchanged)
{
    ByteKeyMap map;
    ByteKey key{"kept"};
    std::uint32_t value = 7;
    SetContainerAllocFailureForTesting(1);
    EXPECT_EQ(map.Insert(key, value, nullptr, nullptr), rc::OutOfMemory);
    // The caller's key and value may be emptied only once the node exists, so after a failure the
    // same call can simply be repeated.
    EXPECT_EQ(key.text, "kept");
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.Root(), nullptr);

    GuidSet set;
    // Nothing switched the failure off after the insert above, so this success also shows that one
    // setting makes a single allocation fail.
    ASSERT_EQ(set.Insert(MakeGuid(1, 1), nullptr), rc::Ok);
    SetContainerAllocFailureForTesting(1);
    EXPECT_EQ(set.Insert(MakeGuid(2, 2), nullptr), rc::OutOfMemory);
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_FALSE(set.Contains(MakeGuid(2, 2)));
}

// A value that holds a nested map of its own kind: the shape of the
// document's detached trees and the definitions' recursive maps.
struct Tree {
    OrnMap<std::uint32_t, Tree> children;
    std::uint32_t kind = 0;

    static void Swap(Tree& a, Tree& b) noexcept
    {
        a.children.Swap(b.children);
        std::swap(a.kind, b.kind);
    }
    static OrnCode Assign(Tree& target, const Tree& source) noexcept
    {
        target.kind = source.kind;
        return target.children.Assign(source.children);
    }
};
// Gives access to the map inside a value without naming its field. It stands in the same namespace
// as Tree, where a call with a Tree argument finds it.
OrnMap<std::uint32_t, Tree>* OrnNestedMapOf(Tree& tree)
{
    return &tree.children;
}

using TreeMap = OrnMap<std::uint32_t, Tree>;

// Adds `breadth` children (kind = depth) under every leaf path, `depth` deep.
void Grow(TreeMap& map, int depth, int breadth)
{
    if (depth == 0) {
        return;
    }
    for (int i = 0; i < breadth; ++i) {
        std::uint32_t key = static_cast<std::uint32_t>(i);
        Tree value;
        value.kind = static_cast<std::uint32_t>(depth);
        TreeMap::Node* node = nullptr;
        ASSERT_EQ(map.Insert(key, value, nullptr, &node), rc::Ok);
        // The children are added after the insert, directly in the node's own value, so no filled
        // subtree has to move. The kind counts down with depth: 3 at the top and 1 at the bottom
        // for a depth of three.
        Grow(node->value.children, depth - 1, breadth);
    }
}

bool SameTree(const TreeMap& a, const TreeMap& b)
{
    // Equal counts come first because the loop below tests only x for the end; without this check
    // y could run out before it.
    if (a.Count() != b.Count()) {
        return false;
    }
    for (auto *x = a.First(), *y = b.First(); x != nullptr; x = TreeMap::Next(x), y = TreeMap::Next(y)) {
        if (x->key != y->key || x->value.kind != y->value.kind ||
            !SameTree(x->value.children, y->value.children)) {
            return false;
        }
    }
    return true;
}

TEST_F(OrnMapTest, CopyOfNestedMapsIsAllOrNothing)
{
    TreeMap source;
    Grow(source, 3, 3);
    TreeMap target;
    Grow(target, 1, 2);
    TreeMap original;
    // A separate copy to compare with, since target itself is the object that the failing copies
    // might damage.
    ASSERT_EQ(original.Copy(target), rc::Ok);

    unsigned failAt = 1;
    // Makes the first allocation fail, then the second, and so on, until the number lies beyond
    // the last one the copy makes. With 3 + 9 + 27 entries and one work list there are 40
    // allocations, so run 41 is the first to succeed.
    for (;; ++failAt) {
        SetContainerAllocFailureForTesting(failAt);
        const OrnCode code = target.Copy(source);
        // Switched off before anything else happens, so a setting that was not reached cannot hit
        // a later allocation.
        SetContainerAllocFailureForTesting(0);
        if (code == rc::Ok) {
            break;
        }
        ASSERT_EQ(code, rc::OutOfMemory);
        ASSERT_TRUE(SameTree(target, original)) << "failure at allocation " << failAt;
    }
    // One node per entry and one work list for the nested copies; the next
    // run succeeds.
    EXPECT_EQ(failAt, 3u + 9u + 27u + 1u + 1u);
    EXPECT_TRUE(SameTree(target, source));
    EXPECT_NE(target.First(), source.First());
    // Copying a map onto itself has to keep the entries; clearing the target first would destroy
    // the source as well.
    EXPECT_EQ(target.Copy(target), rc::Ok);
    EXPECT_TRUE(SameTree(target, source));
}

// Runs fn on a thread with a small stack; a walk that recursed over the
// height or the nesting of the trees would overflow it.
void RunOnSmallStack(std::function<void()> fn)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // This is 262144 bytes. Spread over the 200000 nested levels used below it leaves little more
    // than one byte for each, so a call per level cannot fit.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread receives the address of fn, which belongs to this call. Joining before the return
    // keeps it alive for as long as the thread uses it.
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &fn), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

TEST_F(OrnMapTest, ClearOfLargeAscendingTreeAndDeepNestingUsesNoStack)
{
    OrnMap<std::uint64_t, std::uint64_t> flat;
    // Rising keys all arrive at the right edge. Without rebalancing the tree would turn into a
    // list of 100000 nodes.
    for (std::uint64_t k = 0; k < 100000; ++k) {
        std::uint64_t key = k;
        std::uint64_t value = k;
        ASSERT_EQ(flat.Insert(key, value, nullptr, nullptr), rc::Ok);
    }
    ASSERT_EQ(CheckRedBlackInvariants(flat), "");

    // A chain of 200000 nested maps, each level with a few siblings.
    auto* deep = new TreeMap;
    TreeMap* level = deep;
    for (int depth = 0; depth < 200000; ++depth) {
        TreeMap::Node* down = nullptr;
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::uint32_t key = k;
            Tree value;
            TreeMap::Node* node = nullptr;
            ASSERT_EQ(level->Insert(key, value, nullptr, &node), rc::Ok);
            // The middle one of three siblings carries the next level, so a walk has to come back
            // to entries on both sides of it. In all this makes 600000 entries.
            if (k == 1) {
                down = node;
            }
        }
        level = &down->value.children;
    }

    RunOnSmallStack([&] {
        // Covers both ways of freeing: Clear on the large flat map, and the destructor of the
        // outermost nested map, which has to take the whole chain with it.
        flat.Clear();
        delete deep;
    });
    EXPECT_EQ(flat.Count(), 0u);
    EXPECT_EQ(flat.Root(), nullptr);
}

TEST_F(OrnMapTest, CopyOfDeepNestingUsesNoStackAndFailsCleanly)
{
    constexpr int kDepth = 200000;
    TreeMap source;
    TreeMap* level = &source;
    for (int depth = 0; depth < kDepth; ++depth) {
        std::uint32_t key = static_cast<std::uint32_t>(depth % 7);
        Tree value;
        // The depth serves as the content, so the comparison at the end can tell whether each
        // level was copied to its own place.
        value.kind = static_cast<std::uint32_t>(depth);
        TreeMap::Node* node = nullptr;
        ASSERT_EQ(level->Insert(key, value, nullptr, &node), rc::Ok);
        level = &node->value.children;
    }
    TreeMap target;
    std::uint32_t one = 1;
    Tree kept;
    kept.kind = 77;
    ASSERT_EQ(target.Insert(one, kept, nullptr, nullptr), rc::Ok);

    // The results are carried out of the thread and asserted afterwards, because an ASSERT inside
    // the lambda would leave only the lambda and not the test.
    OrnCode failed = rc::Ok;
    OrnCode copied = rc::Ok;
    RunOnSmallStack([&] {
        // The copy needs a node for each of the 200000 levels, so failing at allocation 100000
        // strikes about halfway down, when many nodes are already there to be given back.
        SetContainerAllocFailureForTesting(kDepth / 2); // deep inside the copy
        failed = target.Copy(source);
        SetContainerAllocFailureForTesting(0);
        if (failed == rc::OutOfMemory) {
            EXPECT_EQ(target.Count(), 1u);
            EXPECT_EQ(target.First()->value.kind, 77u);
        }
        // The same target is used again, so this also shows that the failed copy left it usable.
        copied = target.Copy(source);
    });
    EXPECT_EQ(failed, rc::OutOfMemory);
    ASSERT_EQ(copied, rc::Ok);
    const TreeMap* a = &source;
    const TreeMap* b = &target;
    for (int depth = 0; depth < kDepth; ++depth) {
        ASSERT_EQ(b->Count(), 1u) << depth;
        ASSERT_NE(b->First(), a->First());
        ASSERT_EQ(b->First()->key, a->First()->key);
        ASSERT_EQ(b->First()->value.kind, static_cast<std::uint32_t>(depth));
        a = &a->First()->value.children;
        b = &b->First()->value.children;
    }
    EXPECT_TRUE(b->IsEmpty());
    // Clearing here puts the release of both chains on the small stack and leaves empty maps for
    // the destructors at the end of the test.
    RunOnSmallStack([&] {
        source.Clear();
        target.Clear();
    });
}

TEST_F(OrnMapTest, ErasingAnEntryWithDeepNestingUsesNoStack)
{
    TreeMap map;
    std::uint32_t top = 1;
    Tree value;
    TreeMap::Node* node = nullptr;
    ASSERT_EQ(map.Insert(top, value, nullptr, &node), rc::Ok);
    TreeMap* level = &node->value.children;
    for (int depth = 0; depth < 200000; ++depth) {
        std::uint32_t key = 0;
        Tree inner;
        TreeMap::Node* child = nullptr;
        ASSERT_EQ(level->Insert(key, inner, nullptr, &child), rc::Ok);
        level = &child->value.children;
    }
    // Erasing the one outer entry has to free the 200000 levels held in its value, so Erase needs
    // the same walk without recursion as Clear.
    RunOnSmallStack([&] { EXPECT_EQ(map.Erase(1), rc::Ok); });
    EXPECT_EQ(map.Count(), 0u);
}

class Counted : public OrnRefCounted<IOrnRefCounted> {
public:
    explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST_F(OrnMapTest, U32MapHoldsOneReferencePerInterfaceAndReleasesOnErase)
{
    int destroyed = 0;
    auto* a = new Counted(&destroyed);
    auto* b = new Counted(&destroyed);
    {
        U32Map<IOrnRefCounted, IOrnRefCounted> map;
        OwnedInterfacePair<IOrnRefCounted, IOrnRefCounted> pair;
        // The pair takes over the reference each object was created with, which is why the test
        // never releases a and b itself.
        pair.first = a;
        pair.second = b;
        ASSERT_EQ(map.InsertAt(8888, pair, map.LowerBound(8888), nullptr), rc::Ok);
        ASSERT_EQ(map.InsertAt(12, pair, map.LowerBound(12), nullptr), rc::Ok);
        // One reference belongs to the local pair and one to each of the two entries. InsertAt
        // leaves the pair filled, so it could be passed a second time.
        EXPECT_EQ(a->RefCountForTesting(), 3u);
        EXPECT_EQ(map.Erase(12), rc::Ok);
        EXPECT_EQ(a->RefCountForTesting(), 2u);
        EXPECT_EQ(b->RefCountForTesting(), 2u);

        SetContainerAllocFailureForTesting(1);
        EXPECT_EQ(map.InsertAt(13, pair, map.LowerBound(13), nullptr), rc::OutOfMemory);
        SetContainerAllocFailureForTesting(0);
        // Still the local pair and the entry at 8888: a failed insert must not keep references for
        // an entry that was never stored.
        EXPECT_EQ(a->RefCountForTesting(), 2u);
    } // the map's pair and the local pair release theirs
    EXPECT_EQ(destroyed, 2);
}

} // namespace
