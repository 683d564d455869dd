/*
 * Checks a growable array template for its capacities, for growth that exchanges elements instead
 * of copying them, and for unchanged contents after a failed copy or allocation. Most of the
 * checks on element lifetime use an element type that counts live objects and copies in static
 * members, while plain numbers, byte blobs and reference-counted pointers cover other element
 * kinds. Failures are injected through two countdowns, one for element copies and one for
 * container allocations. Both are shared by the whole process, so the fixture resets them before
 * each test, and a test must arm them only after its own setup has made its copies and
 * allocations.
 */
#include "base/containers/OrnContainerAllocator.h"
#include "base/containers/OrnVector.h"
#include "base/containers/OrnVectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// An element with an empty state (0) whose copies can be made to fail, and
// which counts live objects and copies so that leaks and hidden copies show.
struct Tracked {
    int value = 0;
    // Only there for size: neither Swap nor Assign touches it.
    std::uint64_t padding[2] = {}; // three words: the first growth step is 11

    static inline int live = 0;
    static inline int copies = 0;
    // Switches itself off when it fires. Set to 2, the first copy lowers it to 1 and succeeds, the
    // second lowers it to 0 and fails, and later copies succeed again.
    static inline int failCopyAt = 0; // the n-th copy from now fails; 0: never

    Tracked() noexcept { ++live; }
    explicit Tracked(int v) noexcept : value(v) { ++live; }
    ~Tracked() { --live; }
    // With copying deleted, a vector that copied elements behind the back of Assign would not
    // compile.
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    // Leaves both counters alone, so moving elements to new storage shows up as no copies at all.
    static void Swap(Tracked& a, Tracked& b) noexcept { std::swap(a.value, b.value); }
    static OrnCode Assign(Tracked& target, const Tracked& source) noexcept
    {
        if (failCopyAt != 0 && --failCopyAt == 0) {
            return rc::BadData;
        }
        ++copies;
        target.value = source.value;
        return rc::Ok;
    }
};

using TrackedVector = OrnVector<Tracked>;
// The capacity of 11 that several tests rely on comes from this size: 256 / 24 + 1.
static_assert(sizeof(Tracked) == 24);

class OrnVectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tracked::live = 0;
        Tracked::copies = 0;
        Tracked::failCopyAt = 0;
        SetContainerAllocFailureForTesting(0);
        // Taking the count also clears it, which drops allocations made by earlier tests.
        TakeContainerAllocCountForTesting();
    }
    // Runs even when an ASSERT ends a test early, so an armed failure cannot reach the next one.
    void TearDown() override { SetContainerAllocFailureForTesting(0); }
};

std::vector<int> Values(const TrackedVector& v)
{
    std::vector<int> out;
    for (const Tracked& t : v) {
        out.push_back(t.value);
    }
    return out;
}

// Each value costs one counted copy, so failCopyAt must be armed after this call. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void Fill(TrackedVector& v, std::initializer_list<int> values)
{
    for (int x : values) {
        Tracked t(x);
        ASSERT_EQ(v.PushBack(t), rc::Ok);
    }
}

template <class V>
std::size_t CapacityAfterReserve(std::size_t n, bool exact)
{
    V v;
    EXPECT_EQ(v.Reserve(n, exact), rc::Ok);
    return v.Capacity();
}

TEST_F(OrnVectorTest, GrowthRuleGivesTheTabledCapacities)
{
    struct Row {
        const char* what;
        std::size_t capacity;
        std::size_t expected;
    };
    // Ordinary growth takes the larger of n + n / 2 and 256 / element size + 1. For 10 bytes that
    // is 257 over 15, for 256 bytes 384 over 257, and for 40 pointers 60 over 33. An exact request
    // gets n itself, except that pointers ignore the flag and the u16 vector is exact without it.
    const Row rows[] = {
        {"bytes, 10 needed", CapacityAfterReserve<ByteVector>(10, false), 257},
        {"bytes, 256 needed", CapacityAfterReserve<ByteVector>(256, false), 384},
        {"bytes, exact 10", CapacityAfterReserve<ByteVector>(10, true), 10},
        {"u32, 1 needed", CapacityAfterReserve<U32Vector>(1, false), 65},
        {"qwords, 1 needed", CapacityAfterReserve<QwordVector>(1, false), 33},
        {"qwords, exact 3", CapacityAfterReserve<QwordVector>(3, true), 3},
        {"pointers, 40 needed", CapacityAfterReserve<PtrVector>(40, false), 60},
        {"pointers ignore exact", CapacityAfterReserve<PtrVector>(3, true), 33},
        {"u16 always exact", CapacityAfterReserve<U16Vector>(7, false), 7},
        {"guids, 1 needed", CapacityAfterReserve<GuidVector>(1, false), 17},
        {"pairs, 1 needed", CapacityAfterReserve<Pair16Vector>(1, false), 17},
        {"tagged blobs, 1 needed", CapacityAfterReserve<TaggedBlobVector>(1, false), 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.capacity, row.expected) << row.what;
    }
}

TEST_F(OrnVectorTest, PushBackGrowsOnlyWhenFull)
{
    ByteVector v;
    // 258 is the first size beyond the initial 257, so the last push forces the second allocation.
    // The stored values wrap after 255, and the check below casts in the same way.
    for (int i = 0; i < 258; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i);
        ASSERT_EQ(v.PushBack(b), rc::Ok);
    }
    EXPECT_EQ(v.Size(), 258u);
    EXPECT_EQ(v.Capacity(), 387u); // 257, then 258 + 129
    EXPECT_EQ(TakeContainerAllocCountForTesting(), 2u);
    for (int i = 0; i < 258; ++i) {
        EXPECT_EQ(v[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i));
    }
}

TEST_F(OrnVectorTest, GrowingMovesElementsByExchangeWithoutCopies)
{
    TrackedVector v;
    Fill(v, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Sampled after Fill, whose pushes are themselves counted copies.
    const int copiesAfterFill = Tracked::copies;
    ASSERT_EQ(v.Reserve(1000), rc::Ok);
    EXPECT_EQ(Tracked::copies, copiesAfterFill);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Twelve live objects mean that the emptied elements of the old storage were destroyed too.
    EXPECT_EQ(Tracked::live, 12);
}

TEST_F(OrnVectorTest, FailedCopyInPushBackKeepsSizeAndContents)
{
    TrackedVector v;
    Fill(v, {1, 2, 3});
    Tracked extra(9);
    Tracked::failCopyAt = 1;
    EXPECT_EQ(v.PushBack(extra), rc::BadData);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3}));
    // Three elements and extra; the slot begun for the failed push must be gone.
    EXPECT_EQ(Tracked::live, 4);
}

// Every growing operation, run with the n-th allocation failing for each n
// until it succeeds: a failure returns 0xE0010001 and leaves the contents.
TEST_F(OrnVectorTest, InjectedAllocationFailuresLeaveContentsUnchanged)
{
    struct Op {
        const char* name;
        std::function<OrnCode(TrackedVector&)> run;
    };
    // Built on first use and kept until the program ends, so these 300 objects stay in the live
    // count. That is why the test compares with liveBefore and not with a fixed number.
    static Tracked source[300];
    for (int i = 0; i < 300; ++i) {
        source[i].value = 100 + i;
    }
    const Op ops[] = {
        {"Reserve", [](TrackedVector& v) { return v.Reserve(500); }},
        {"Resize", [](TrackedVector& v) { return v.Resize(40); }},
        {"PushBack", [](TrackedVector& v) { return v.PushBack(source[0]); }},
        {"InsertRange", [](TrackedVector& v) { return v.InsertRange(v.begin() + 1, source, source + 300); }},
        {"InsertRange own",
         [](TrackedVector& v) { return v.InsertRange(v.begin(), v.begin() + 1, v.end()); }},
        {"AssignRange", [](TrackedVector& v) { return v.AssignRange(source, source + 300); }},
    };
    for (const Op& op : ops) {
        // Each round starts from a fresh vector and lets one more allocation through. The
        // operation succeeds once failAt exceeds the number it makes, and the break then moves on
        // to the next operation.
        for (unsigned failAt = 1;; ++failAt) {
            const int liveBefore = Tracked::live;
            {
                TrackedVector v;
                Fill(v, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
                const std::size_t capacity = v.Capacity(); // full: every op must grow
                SetContainerAllocFailureForTesting(failAt);
                const OrnCode code = op.run(v);
                // Disarmed at once, because a failure left unused by a successful run would hit
                // the Fill of the next operation.
                SetContainerAllocFailureForTesting(0);
                if (code == rc::Ok) {
                    break;
                }
                EXPECT_EQ(code, rc::OutOfMemory) << op.name;
                EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})) << op.name;
                EXPECT_EQ(v.Capacity(), capacity) << op.name;
            }
            // Checked after the inner block, when the vector is gone and any object still counted
            // is a leak.
            EXPECT_EQ(Tracked::live, liveBefore) << op.name << " leaks elements";
            // Bounds the loop, which would otherwise run forever if an operation kept failing.
            ASSERT_LT(failAt, 10u) << op.name << " never succeeds";
        }
    }
}

TEST_F(OrnVectorTest, FailedCopyInInsertRangeRestoresOrder)
{
    Tracked source[3] = {Tracked(7), Tracked(8), Tracked(9)};
    for (int failAt = 1; failAt <= 3; ++failAt) {
        TrackedVector v;
        Fill(v, {1, 2, 3, 4});
        // Gives room for the insertion, so the failing copy happens while elements are being
        // shifted within the same storage, not while a new one is built.
        ASSERT_EQ(v.Reserve(20), rc::Ok);
        Tracked::failCopyAt = failAt;
        EXPECT_EQ(v.InsertRange(v.begin() + 1, source, source + 3), rc::BadData);
        EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 4})) << "failing copy " << failAt;
        // Three source objects and the four original elements; copies made before the failure must
        // have been destroyed.
        EXPECT_EQ(Tracked::live, 3 + 4);
    }
    Tracked::failCopyAt = 0;
    TrackedVector v;
    Fill(v, {1, 2, 3, 4});
    ASSERT_EQ(v.InsertRange(v.begin() + 1, source, source + 3), rc::Ok);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 7, 8, 9, 2, 3, 4}));
    // Insertion at both ends: the 7 goes after the last element, then the 9 before the first.
    ASSERT_EQ(v.InsertRange(v.end(), source, source + 1), rc::Ok);
    ASSERT_EQ(v.InsertRange(v.begin(), source + 2, source + 3), rc::Ok);
    EXPECT_EQ(Values(v), (std::vector<int>{9, 1, 7, 8, 9, 2, 3, 4, 7}));
}

TEST_F(OrnVectorTest, InsertRangeFromOwnElements)
{
    TrackedVector v;
    Fill(v, {1, 2, 3});
    ASSERT_EQ(v.Capacity(), 11u); // 256 / 24 + 1
    // The size goes from 3 to 6, 12 and 24. The first round fits in the 11 slots and inserts in
    // place, with the source lying on both sides of the insertion point; the second exceeds them
    // and needs new storage.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(v.InsertRange(v.begin() + 1, v.begin(), v.end()), rc::Ok);
    }
    std::vector<int> expected{1, 2, 3};
    for (int round = 0; round < 3; ++round) {
        // std::vector does not allow inserting a range of its own elements, so the model inserts
        // from a copy.
        std::vector<int> copy = expected;
        expected.insert(expected.begin() + 1, copy.begin(), copy.end());
    }
    EXPECT_EQ(Values(v), expected);
}

TEST_F(OrnVectorTest, PushBackOfOwnElementWhileGrowing)
{
    TrackedVector v;
    for (int i = 0; i < 11; ++i) {
        Tracked t(i);
        ASSERT_EQ(v.PushBack(t), rc::Ok);
    }
    ASSERT_EQ(v.Size(), v.Capacity());
    // The argument refers to an element in the old storage, so it must be read before that storage
    // is released.
    ASSERT_EQ(v.PushBack(v[3]), rc::Ok); // storage moves during this call
    EXPECT_EQ(v[11].value, 3);
    // This time there is spare room. The new element starts empty and trades values with v[5],
    // which explains the 0 left there.
    ASSERT_EQ(v.PushBackSwap(v[5]), rc::Ok);
    EXPECT_EQ(v[12].value, 5);
    EXPECT_EQ(v[5].value, 0); // left empty
}

TEST_F(OrnVectorTest, AssignRangeAppendsWithSpareRoomElseBuildsExactStorage)
{
    Tracked source[5] = {Tracked(7), Tracked(8), Tracked(9), Tracked(10), Tracked(11)};
    TrackedVector v;
    Fill(v, {1, 2, 3});
    ASSERT_EQ(v.Capacity(), 11u);
    // Discards the allocation made by Fill, so the next count covers AssignRange alone.
    TakeContainerAllocCountForTesting();
    // Three elements are in use and eight slots are spare, so the five new ones can be copied
    // behind the old ones before those are dropped. The old contents thus survive until the last
    // copy has succeeded.
    ASSERT_EQ(v.AssignRange(source, source + 5), rc::Ok);
    EXPECT_EQ(TakeContainerAllocCountForTesting(), 0u);
    EXPECT_EQ(v.Capacity(), 11u);
    EXPECT_EQ(Values(v), (std::vector<int>{7, 8, 9, 10, 11}));

    // 5 in use, 6 spare: 7 new elements need a fresh storage of exactly 7.
    Tracked more[7] = {Tracked(1), Tracked(2), Tracked(3), Tracked(4), Tracked(5), Tracked(6), Tracked(7)};
    ASSERT_EQ(v.AssignRange(more, more + 7), rc::Ok);
    EXPECT_EQ(v.Capacity(), 7u);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    // Failing copies keep the old contents on both roads.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        Tracked::failCopyAt = failAt;
        EXPECT_EQ(v.AssignRange(source, source + 3), rc::BadData); // spare 0 < 3: fresh storage
        EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    }
    // Shrinking keeps the storage of 7, which leaves the four spare slots the next case needs.
    ASSERT_EQ(v.Resize(3), rc::Ok);
    // The first copy succeeds and has to be destroyed again when the second fails.
    Tracked::failCopyAt = 2;
    EXPECT_EQ(v.AssignRange(source, source + 3), rc::BadData); // spare 4: appended road
    EXPECT_EQ(Values(v), (std::vector<int>{1, 2, 3}));
    // The two source arrays and the three elements of v; nothing remains from the four failed
    // assignments.
    EXPECT_EQ(Tracked::live, 5 + 7 + 3);
}

TEST_F(OrnVectorTest, EraseAndResizeDestroyExactlyTheDroppedElements)
{
    TrackedVector v;
    Fill(v, {1, 2, 3, 4, 5, 6});
    // The end of the range is exclusive: indexes 1 and 2 go, which removes the values 2 and 3.
    v.EraseRange(v.begin() + 1, v.begin() + 3);
    EXPECT_EQ(Values(v), (std::vector<int>{1, 4, 5, 6}));
    EXPECT_EQ(Tracked::live, 4);
    v.EraseAt(v.end() - 1);
    v.EraseAt(v.begin());
    EXPECT_EQ(Values(v), (std::vector<int>{4, 5}));
    EXPECT_EQ(Tracked::live, 2);
    // Added elements are default-constructed, hence the zeros.
    ASSERT_EQ(v.Resize(5), rc::Ok);
    EXPECT_EQ(Values(v), (std::vector<int>{4, 5, 0, 0, 0}));
    ASSERT_EQ(v.Resize(1), rc::Ok);
    EXPECT_EQ(Tracked::live, 1);
    // Unlike Resize, this gives up the storage as well, so capacity and data pointer are reset.
    v.Destroy();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(v.Capacity(), 0u);
    EXPECT_EQ(v.Data(), nullptr);
}

TEST_F(OrnVectorTest, PlainElementsEraseAndInsertByMemoryMoves)
{
    QwordVector v;
    const std::uint64_t values[] = {1, 2, 3, 4, 5};
    // The vector has no storage yet, so begin() must be accepted as a position even when nothing
    // is allocated.
    ASSERT_EQ(v.InsertRange(v.begin(), values, values + 5), rc::Ok);
    ASSERT_EQ(v.InsertRange(v.begin() + 2, values, values + 2), rc::Ok);
    EXPECT_EQ(std::vector<std::uint64_t>(v.begin(), v.end()),
              (std::vector<std::uint64_t>{1, 2, 1, 2, 3, 4, 5}));
    v.EraseRange(v.begin(), v.begin() + 3);
    EXPECT_EQ(std::vector<std::uint64_t>(v.begin(), v.end()), (std::vector<std::uint64_t>{2, 3, 4, 5}));
}

TEST_F(OrnVectorTest, ByteAssignReservesExactlyAndCopies)
{
    ByteVector v;
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(v.Assign(bytes, 10), rc::Ok);
    EXPECT_EQ(v.Capacity(), 10u);
    ASSERT_EQ(v.Assign(bytes + 2, 3), rc::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(v.begin(), v.end()), (std::vector<std::uint8_t>{3, 4, 5}));
    // A shorter assignment keeps the storage it already has.
    EXPECT_EQ(v.Capacity(), 10u);
    // Source and target share a byte, so the copy must cope with overlap; {3, 4, 5} becomes {4,
    // 5}.
    ASSERT_EQ(v.Assign(v.Data() + 1, 2), rc::Ok); // overlapping source
    EXPECT_EQ(std::vector<std::uint8_t>(v.begin(), v.end()), (std::vector<std::uint8_t>{4, 5}));
    // Stays armed through the next call, which allocates nothing, and fires on the 40-byte
    // assignment.
    SetContainerAllocFailureForTesting(1);
    EXPECT_EQ(v.Assign(bytes, 10), rc::Ok); // fits: no allocation
    std::uint8_t big[40] = {};
    EXPECT_EQ(v.Assign(big, 40), rc::OutOfMemory);
    SetContainerAllocFailureForTesting(0);
    EXPECT_EQ(v.Size(), 10u);
}

TEST_F(OrnVectorTest, SizesThatOverflowFailWithoutAllocating)
{
    QwordVector v;
    // With a 64-bit size_t the three requests overflow differently. The first is too large as a
    // count. The second is 2^61 elements, whose byte size of 2^64 wraps to 0. The third would fit
    // as bytes, but adding half for growth pushes it over the limit.
    EXPECT_EQ(v.Reserve(std::numeric_limits<std::size_t>::max()), rc::OutOfMemory);
    EXPECT_EQ(v.Reserve(std::numeric_limits<std::size_t>::max() / 8 + 1, true), rc::OutOfMemory);
    EXPECT_EQ(v.Reserve(std::numeric_limits<std::size_t>::max() / 8 - 1), rc::OutOfMemory);
    EXPECT_EQ(TakeContainerAllocCountForTesting(), 0u);
    EXPECT_EQ(v.Capacity(), 0u);
}

TEST_F(OrnVectorTest, TaggedBlobVectorCopiesBytesAndTag)
{
    TaggedBlob blob;
    const std::uint8_t bytes[] = {0xAA, 0xBB};
    ASSERT_EQ(blob.bytes.Assign(bytes, 2), rc::Ok);
    blob.tag = 42;
    TaggedBlobVector v;
    ASSERT_EQ(v.PushBack(blob), rc::Ok);
    ASSERT_EQ(v.PushBack(blob), rc::Ok);
    EXPECT_EQ(v[1].tag, 42u);
    ASSERT_EQ(v[1].bytes.Size(), 2u);
    EXPECT_EQ(v[1].bytes[1], 0xBB);
    // Different addresses show that each element owns its own copy of the bytes.
    EXPECT_NE(v[0].bytes.Data(), blob.bytes.Data());

    // The nested byte copy fails: the push is rolled back.
    SetContainerAllocFailureForTesting(1);
    EXPECT_EQ(v.PushBack(blob), rc::OutOfMemory);
    SetContainerAllocFailureForTesting(0);
    EXPECT_EQ(v.Size(), 2u);
}

// Reports its destruction through a counter owned by the test, which must outlive every reference
// to the object.
class Counted : public OrnRefCounted<IOrnRefCounted> {
public:
    explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST_F(OrnVectorTest, InterfacePointerVectorReleasesDroppedPointers)
{
    // Declared outside the block, so it still exists when the vector releases its last pointers.
    int destroyed = 0;
    {
        InterfacePtrVector<> v;
        for (int i = 0; i < 6; ++i) {
            // Adopt takes over the reference the new object starts with. After the exchange p is
            // empty and the vector holds the only one, so dropping an element destroys its object.
            OrnPtr<IOrnRefCounted> p = OrnPtr<IOrnRefCounted>::Adopt(new Counted(&destroyed));
            ASSERT_EQ(v.PushBackSwap(p), rc::Ok);
            EXPECT_FALSE(p);
        }
        ASSERT_EQ(v.Reserve(100), rc::Ok); // moving keeps every reference
        EXPECT_EQ(destroyed, 0);
        v.EraseAt(v.begin() + 2);
        EXPECT_EQ(destroyed, 1);
        // Five pointers remain after the erase; cutting them to two releases three more objects, 1
        // + 3 = 4.
        ASSERT_EQ(v.Resize(2), rc::Ok);
        EXPECT_EQ(destroyed, 4);
        ASSERT_EQ(v.PushBack(v[0]), rc::Ok); // a copy holds its own reference
        // Removes one of two references to the same object, so the count stays at 4 until the
        // vector itself goes and the last two objects follow.
        v.EraseAt(v.begin());
        EXPECT_EQ(destroyed, 4);
    }
    EXPECT_EQ(destroyed, 6);
}

} // namespace
