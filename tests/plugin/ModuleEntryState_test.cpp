#include "plugin/ModuleEntryState.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

// Hooks that record their calls; the init hook returns what the test asks.
struct HookLog {
    static inline std::vector<char> calls;
    static inline OrnCode initResult = rc::Ok;
    static inline OrnCode finishResult = rc::Ok;
};

void Attach() { HookLog::calls.push_back('a'); }
OrnCode Init()
{
    HookLog::calls.push_back('i');
    return HookLog::initResult;
}
OrnCode Finish()
{
    HookLog::calls.push_back('f');
    return HookLog::finishResult;
}
void Detach() { HookLog::calls.push_back('d'); }

constexpr ModuleDescriptor kAllHooks{&Attach, &Init, &Finish, &Detach};

// Hooks from which an exception escapes (an allocation failing inside).
void ThrowingVoidHook()
{
    HookLog::calls.push_back('x');
    throw std::bad_alloc();
}
OrnCode ThrowingHook()
{
    HookLog::calls.push_back('x');
    throw std::bad_alloc();
}
constexpr ModuleDescriptor kThrowingHooks{&ThrowingVoidHook, &ThrowingHook, &ThrowingHook, &ThrowingVoidHook};
constexpr ModuleDescriptor kThrowingFinish{nullptr, &Init, &ThrowingHook, nullptr};
constexpr ModuleDescriptor kNoHooks{nullptr, nullptr, nullptr, nullptr};

class ModuleEntryStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookLog::calls.clear();
        HookLog::initResult = rc::Ok;
        HookLog::finishResult = rc::Ok;
    }
    std::string Calls() const { return std::string(HookLog::calls.begin(), HookLog::calls.end()); }
};

TEST_F(ModuleEntryStateTest, CountedInitialisationRunsTheHooksOnceAtTheEdges)
{
    ModuleEntryState state(kAllHooks);
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(Calls(), "i");
    EXPECT_EQ(state.InitCountForTesting(), 2u);

    HookLog::finishResult = 7; // passed through by the last finalisation only
    EXPECT_EQ(state.Finish(), rc::Ok);
    EXPECT_EQ(Calls(), "i");
    EXPECT_EQ(state.Finish(), 7);
    EXPECT_EQ(Calls(), "if");
    EXPECT_EQ(state.InitCountForTesting(), 0u);

    // A new cycle runs the init hook again; its success code is passed on.
    HookLog::initResult = 0x60010021;
    EXPECT_EQ(state.Init(), 0x60010021);
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(Calls(), "ifi");
}

TEST_F(ModuleEntryStateTest, FailingFirstInitialisationIsRetriedByTheNext)
{
    ModuleEntryState state(kAllHooks);
    HookLog::initResult = rc::BadData;
    EXPECT_EQ(state.Init(), rc::BadData);
    EXPECT_EQ(state.InitCountForTesting(), 0u);
    HookLog::initResult = rc::Ok;
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(Calls(), "ii");
    EXPECT_EQ(state.InitCountForTesting(), 1u);
    EXPECT_EQ(state.Finish(), rc::Ok);
    EXPECT_EQ(Calls(), "iif");
}

TEST_F(ModuleEntryStateTest, UnbalancedFinalisationLeavesTheNextInitialisationWorking)
{
    ModuleEntryState state(kAllHooks);
    EXPECT_EQ(state.Finish(), rc::Ok);
    EXPECT_EQ(state.InitCountForTesting(), 0u);
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(Calls(), "i");
}

TEST_F(ModuleEntryStateTest, LoaderNotificationsByReason)
{
    ModuleEntryState state(kAllHooks);
    struct Step {
        std::int32_t reason;
        const char* callsAfter;
        std::uint64_t attachCountAfter;
    };
    // Thread attach (2) and detach (3), and reasons nobody sends, change
    // nothing; only the first attach and the last detach run hooks.
    const Step steps[] = {
        {2, "", 0}, {3, "", 0},    {1, "a", 1},  {2, "a", 1},   {1, "a", 2},  {3, "a", 2},
        {0, "a", 1}, {99, "a", 1}, {-1, "a", 1}, {0, "ad", 0}, {0, "ad", 0}, {1, "ada", 1},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(state.AttachCallback(nullptr, step.reason, nullptr), 1) << step.reason;
        EXPECT_EQ(Calls(), step.callsAfter) << step.reason;
        EXPECT_EQ(state.AttachCountForTesting(), step.attachCountAfter) << step.reason;
    }
    // Loader notifications never touch the init count.
    EXPECT_EQ(state.InitCountForTesting(), 0u);
}

// An exception never leaves through the entry points: a throwing init or
// finish hook answers 0xE0010001 (a failed first initialisation counts
// nothing, as any failure), and the loader callback goes on.
TEST_F(ModuleEntryStateTest, AnExceptionFromAHookAnswers0xE0010001)
{
    ModuleEntryState state(kThrowingHooks);
    EXPECT_EQ(state.AttachCallback(nullptr, 1, nullptr), 1);
    EXPECT_EQ(state.AttachCountForTesting(), 1u);
    EXPECT_EQ(state.Init(), rc::OutOfMemory);
    EXPECT_EQ(state.InitCountForTesting(), 0u);
    EXPECT_EQ(state.Finish(), rc::Ok); // nothing to balance: the hook is not run

    ModuleEntryState balanced(kThrowingFinish);
    EXPECT_EQ(balanced.Init(), rc::Ok);
    EXPECT_EQ(balanced.Finish(), rc::OutOfMemory);
    EXPECT_EQ(balanced.InitCountForTesting(), 0u);

    EXPECT_EQ(state.AttachCallback(nullptr, 0, nullptr), 1);
    EXPECT_EQ(state.AttachCountForTesting(), 0u);
    EXPECT_EQ(Calls(), "xxixx");
}

TEST_F(ModuleEntryStateTest, AbsentHooksAreSkipped)
{
    ModuleEntryState state(kNoHooks);
    EXPECT_EQ(state.AttachCallback(nullptr, 1, nullptr), 1);
    EXPECT_EQ(state.Init(), rc::Ok);
    EXPECT_EQ(state.InitCountForTesting(), 1u);
    EXPECT_EQ(state.Finish(), rc::Ok);
    EXPECT_EQ(state.AttachCallback(nullptr, 0, nullptr), 1);
    EXPECT_EQ(state.AttachCountForTesting(), 0u);
}

} // namespace
