/*
 * Checks the subscription registry on a single thread: entries come and go with their handles, a
 * live snapshot blocks further work, and reference counts and failed allocations leave it
 * consistent. The fixture creates a fresh registry per test, Add returns an owning handle, and
 * Listed builds, copies and releases a snapshot so the contents can be compared as plain pairs.
 * Because a live snapshot refuses both Add and Build on the same thread, Listed may be called only
 * when no snapshot is held.
 */
#include "messaging/CQSubscriptionRegistry.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/containers/OrnContainerAllocator.h"

namespace {

class Counted final : public OrnRefCounted<IOrnRefCounted> {};

struct CQSubscriptionRegistryTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &registry), rc::Ok); }
    void TearDown() override { ReleaseInterfacePtr(registry); }

    // Adopt takes over the single reference that the registry hands out, so resetting the returned
    // pointer removes the entry. EXPECT is used because a fatal ASSERT cannot return from a
    // non-void function.
    OrnPtr<IQSubscription> Add(std::uint64_t subscriber, std::uint64_t tag = 0)
    {
        IQSubscription* handle = nullptr;
        EXPECT_EQ(registry->Add(&handle, subscriber, tag), rc::Ok);
        return OrnPtr<IQSubscription>::Adopt(handle);
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> Listed()
    {
        IQSubscriptionSnapshot* snapshot = nullptr;
        EXPECT_EQ(registry->Build(&snapshot), rc::Ok);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        // A failed Build has already been recorded by the EXPECT above, so the null check lets the
        // test go on with an empty list instead of crashing.
        if (snapshot != nullptr) {
            for (const OrnU64Pair& p : snapshot->GetPairs()) {
                out.emplace_back(p.first, p.second);
            }
            // Without this release the next Add or Build on this thread would get WrongState.
            snapshot->Release();
        }
        return out;
    }

    // Starts as null because GoogleTest runs TearDown even after a fatal failure in SetUp.
    IQSubscriptionRegistry* registry = nullptr;
};

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST_F(CQSubscriptionRegistryTest, HandlesAreIndependentEvenForEqualPairs)
{
    auto first = Add(7, 1);
    auto second = Add(7, 1);
    auto other = Add(9, 2);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(Listed(), (Pairs{{7, 1}, {7, 1}, {9, 2}}));

    second = nullptr; // removes exactly its own entry
    EXPECT_EQ(Listed(), (Pairs{{7, 1}, {9, 2}}));
    first = nullptr;
    other = nullptr;
    EXPECT_EQ(Listed(), Pairs{});
}

TEST_F(CQSubscriptionRegistryTest, RefusesBadArgumentsAndWorkWhileASnapshotLives)
{
    IQSubscription* handle = nullptr;
    EXPECT_EQ(registry->Add(&handle, 0, 5), rc::BadArgument);
    EXPECT_EQ(handle, nullptr);

    auto kept = Add(3);
    IQSubscriptionSnapshot* snapshot = nullptr;
    ASSERT_EQ(registry->Build(&snapshot), rc::Ok);

    // Same thread, snapshot alive: no new subscriber, no second snapshot.
    EXPECT_EQ(registry->Add(&handle, 4, 0), rc::WrongState);
    IQSubscriptionSnapshot* second = nullptr;
    EXPECT_EQ(registry->Build(&second), rc::WrongState);
    EXPECT_EQ(registry->Build(&second), rc::WrongState) << "a refused snapshot leaves the built state alone";
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(snapshot->GetPairs().Size(), 1u);
    EXPECT_EQ(snapshot->GetPairs()[0].first, 3u);

    // Releasing a handle from inside the walk removes it at once; the
    // snapshot keeps its copy.
    kept = nullptr;
    EXPECT_EQ(snapshot->GetPairs().Size(), 1u);
    snapshot->Release();

    // The handle was dropped while the snapshot still listed 3, so an empty list here proves that
    // the entry left the registry itself.
    EXPECT_EQ(Listed(), Pairs{});
    EXPECT_EQ(registry->Add(&handle, 4, 0), rc::Ok);
    handle->Release();
}

TEST_F(CQSubscriptionRegistryTest, OwnerIsCountedBySubscriptionsAndByAStrongRegistry)
{
    auto* owner = new Counted;
    EXPECT_EQ(registry->SetOwner(nullptr, true), rc::BadArgument);
    ASSERT_EQ(registry->SetOwner(owner, true), rc::Ok);
    EXPECT_EQ(owner->RefCountForTesting(), 1u) << "a weak owner is not counted by the registry";
    EXPECT_EQ(registry->SetOwner(owner, false), rc::BadData);
    {
        auto a = Add(1);
        auto b = Add(2);
        // One reference from the test and one from each of the two subscriptions make 3; the weak
        // registry adds none.
        EXPECT_EQ(owner->RefCountForTesting(), 3u);
    }
    EXPECT_EQ(owner->RefCountForTesting(), 1u);

    IQSubscriptionRegistry* strong = nullptr;
    ASSERT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &strong), rc::Ok);
    ASSERT_EQ(strong->SetOwner(owner, false), rc::Ok);
    // The test's reference plus the strong registry's make 2, even without a subscription.
    EXPECT_EQ(owner->RefCountForTesting(), 2u);
    strong->Release();
    EXPECT_EQ(owner->RefCountForTesting(), 1u);
    owner->Release();
}

TEST(CQSubscriptionRegistry, SubscriptionsKeepTheRegistryAndItsKeptObjectAlive)
{
    auto* kept = new Counted;
    IQSubscriptionRegistry* registry = nullptr;
    ASSERT_EQ(CreateSubscriptionRegistry(kept, nullptr, &registry), rc::Ok);
    EXPECT_EQ(kept->RefCountForTesting(), 2u);
    IQSubscription* handle = nullptr;
    ASSERT_EQ(registry->Add(&handle, 11, 0), rc::Ok);
    registry->Release();
    // Releasing the registry pointer does not end the registry, because the handle keeps it and
    // thereby the kept object; the count falls to 1 only once the handle goes.
    EXPECT_EQ(kept->RefCountForTesting(), 2u) << "the subscription still holds the registry";
    EXPECT_EQ(handle->GetSubscriber(), 11u);
    handle->Release();
    EXPECT_EQ(kept->RefCountForTesting(), 1u);
    kept->Release();
}

TEST_F(CQSubscriptionRegistryTest, FailedGrowthLeavesTheListUnchanged)
{
    std::vector<OrnPtr<IQSubscription>> held;
    held.push_back(Add(1));
    // Add until the item list has to grow, with that growth failing.
    OrnCode code = rc::Ok;
    for (std::uint64_t i = 2; i < 64 && OrnSucceeded(code); ++i) {
        // Armed again before each Add, since the test does not know which one will need a larger
        // list. The first refusal ends the loop, so held has exactly the accepted subscribers.
        SetContainerAllocFailureForTesting(1);
        IQSubscription* handle = nullptr;
        code = registry->Add(&handle, i, 0);
        if (OrnSucceeded(code)) {
            held.push_back(OrnPtr<IQSubscription>::Adopt(handle));
        }
    }
    // Disarmed before Listed, whose Build has to allocate as well.
    SetContainerAllocFailureForTesting(0);
    EXPECT_EQ(code, rc::OutOfMemory);
    const std::size_t listed = held.size();
    EXPECT_EQ(Listed().size(), listed) << "the refused subscriber is not listed";

    SetContainerAllocFailureForTesting(1);
    IQSubscriptionSnapshot* snapshot = nullptr;
    EXPECT_EQ(registry->Build(&snapshot), rc::OutOfMemory);
    SetContainerAllocFailureForTesting(0);
    ReleaseInterfacePtr(snapshot);
    // If the failed Build had left the built state set, the Build inside Listed would return
    // WrongState and the list would come back empty.
    EXPECT_EQ(Listed().size(), listed) << "a failed Build must not leave the registry built";
}

} // namespace
