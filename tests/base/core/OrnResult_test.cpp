#include "base/core/OrnResult.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A pending operation that answers from a script and records how it was asked.
class ScriptedOperation : public OrnRefCounted<IOrnPendingOperation> {
public:
    struct Call {
        std::uint32_t reserved, mode, level;
    };
    std::vector<Call> calls;
    std::vector<OrnResult> answers; // handed out front to back; empty when none left
    int* released;

    explicit ScriptedOperation(int* releasedCounter) : released(releasedCounter) {}
    ~ScriptedOperation() override { ++*released; }

    void GetResult(OrnResult& out, std::uint32_t reserved, std::uint32_t mode, std::uint32_t level) override
    {
        calls.push_back({reserved, mode, level});
        if (!answers.empty()) {
            out = std::move(answers.front());
            answers.erase(answers.begin());
        }
    }
};

struct TrackedValue {
    OrnResultValue header;
    int* destroyed;
};
const OrnResultValueDescriptor kTrackedDescriptor = {nullptr, nullptr, [](OrnResultValue* v) {
                                                         auto* tracked = reinterpret_cast<TrackedValue*>(v);
                                                         ++*tracked->destroyed;
                                                         delete tracked;
                                                     }};

TEST(OrnResult, MoveCarriesEachStateAndEmptiesTheSource)
{
    int released = 0;
    auto* op = new ScriptedOperation(&released);
    struct Row {
        OrnResult source;
        std::uint8_t state;
        std::uint32_t level;
    };
    Row rows[] = {
        {OrnResult(), OrnResult::kEmpty, 0},
        {OrnResult::Success(1), OrnResult::kSuccess, 1},
        {OrnResult::Error(rc::TimeOut, 2), OrnResult::kError, 2},
        {OrnResult::Pending(op, 1), OrnResult::kPending, 1},
    };
    for (Row& row : rows) {
        OrnResult target = OrnResult::Error(rc::BadData);
        target = std::move(row.source);
        EXPECT_EQ(target.State(), row.state);
        EXPECT_EQ(target.Level(), row.level);
        EXPECT_EQ(row.source.State(), OrnResult::kEmpty);
        if (row.state == OrnResult::kError) {
            EXPECT_EQ(target.Code(), rc::TimeOut);
        }
        if (row.state == OrnResult::kPending) {
            EXPECT_EQ(target.Operation(), op);
            EXPECT_EQ(released, 0); // moved, not released
            EXPECT_TRUE(op->calls.empty());
            op->answers.push_back(OrnResult::Success());
        }
    }
    EXPECT_EQ(released, 1); // the pending target was cleared when the loop's scope ended
}

TEST(OrnResult, ManagedValueBecomesIncompatibleBufferWithTheSourceLevel)
{
    int destroyed = 0;
    auto* value = new TrackedValue{{&kTrackedDescriptor}, &destroyed};
    OrnResult source = OrnResult::Value(5, &value->header, 2);
    OrnResult target;
    target = std::move(source);
    EXPECT_EQ(target.State(), OrnResult::kError);
    EXPECT_EQ(target.Code(), rc::IncompatibleBuffer);
    EXPECT_EQ(target.Level(), 2u);
    EXPECT_EQ(source.State(), OrnResult::kEmpty);
    EXPECT_EQ(destroyed, 1); // the value was destroyed with the source
}

TEST(OrnResult, ClearingAPendingResultAsksOnceAndReleases)
{
    int released = 0;
    auto* op = new ScriptedOperation(&released);
    op->answers.push_back(OrnResult::Error(rc::NotImplemented));
    {
        OrnResult holder = OrnResult::Pending(op, 1);
        holder.Clear();
        EXPECT_EQ(holder.State(), OrnResult::kEmpty);
        EXPECT_EQ(released, 1);
    }
    EXPECT_EQ(released, 1);
}

TEST(OrnResult, ResolveFollowsChainedOperationsWhileTheirLevelIsBelow)
{
    int released = 0;
    auto* first = new ScriptedOperation(&released);
    auto* second = new ScriptedOperation(&released);
    first->AddRef(); // kept alive to look at their calls afterwards
    second->AddRef();
    second->answers.push_back(OrnResult::Success(0));
    first->answers.push_back(OrnResult::Pending(second, 1));
    OrnResult holder = OrnResult::Pending(first, 2);
    holder.Resolve();
    EXPECT_EQ(holder.State(), OrnResult::kSuccess);
    EXPECT_EQ(holder.Level(), 3u); // the answer takes the holder's level
    ASSERT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(first->calls[0].level, 2u); // the holder's level before resolving
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0].level, 1u); // the level the first answer carried
    EXPECT_EQ(first->RefCountForTesting(), 1u);
    EXPECT_EQ(second->RefCountForTesting(), 1u);
    first->Release();
    second->Release();
    EXPECT_EQ(released, 2);
}

TEST(OrnResult, ResolveStopsAtLevelThreeAndOnEmptyAnswers)
{
    int released = 0;
    auto* op = new ScriptedOperation(&released);
    op->AddRef(); // keep it observable after the holder lets go
    {
        OrnResult holder = OrnResult::Pending(op, 1);
        holder.Resolve(); // no answer yet: still pending, now at level 3
        EXPECT_EQ(holder.State(), OrnResult::kPending);
        EXPECT_EQ(holder.Level(), 3u);
        ASSERT_EQ(op->calls.size(), 1u);
        EXPECT_EQ(op->calls[0].reserved, 0u);
        EXPECT_EQ(op->calls[0].mode, 3u);
        EXPECT_EQ(op->calls[0].level, 1u);
        op->answers.push_back(OrnResult::Success());
        holder.Resolve(); // level 3: nothing more is asked
        EXPECT_EQ(op->calls.size(), 1u);
        // Clearing a result that cannot be resolved any further releases its
        // operation instead of asking forever.
        holder.Clear();
        EXPECT_EQ(holder.State(), OrnResult::kEmpty);
    }
    EXPECT_EQ(op->RefCountForTesting(), 1u);
    op->Release();
    EXPECT_EQ(released, 1);
}

} // namespace
