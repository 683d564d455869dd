/*
 * Tests the limit on how often displays are admitted, first on the limiter alone and then through
 * the framework object that a module hands out. Time comes from a clock function supplied by the
 * test, so window and gap edges are hit to the millisecond without sleeping. An admitted request
 * uses up quota and, at the framework object, also notifies the registered sinks; a deferred or
 * refused one does neither.
 */
#include "platform/framework/base/IOrnBaseFrameworkObject.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseDisplayLimiter.h"
#include "platform/framework/base/OrnBaseModule.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using ornbasetest::Ref;

// At most 2 displays in any 1000 ms, and at least 100 ms between one and the next. The times in
// the tests below are worked out from these numbers.
constexpr OrnBaseDisplayLimiter::Policy kPolicy{2, 1000, 100};

// Deferred means the gap is still running; refused means the quota is used up, and that wins when
// both apply. After displays at 5000 and 5100, a request at 5999 would still find two in the
// window. At 6000 the first is exactly 1000 ms old and drops out, so one more is admitted. At 6050
// the gap is running too, but the displays at 5100 and 6000 fill the quota, so the answer is
// refused.
TEST(OrnBaseDisplayLimiter, QuotaAndGapFollowTheClock)
{
    std::uint64_t now = 5000;
    // The clock captures now by reference, so assigning to now moves the limiter's time.
    OrnBaseDisplayLimiter limiter(kPolicy, [&now] { return now; });
    enum Op { Query, Request };
    struct Step {
        std::uint64_t at;
        Op op;
        FwCode expected;
        // 1 while the gap after the last display is still running, otherwise 0. A request made
        // when the query gives 1 is deferred.
        std::uint32_t value; // Query only
    } const steps[] = {
        {5000, Query, fwrc::Ok, 0},
        {5000, Request, fwrc::Ok, 0},
        {5000, Query, fwrc::Ok, 1},
        {5000, Request, fwrc::DisplayDeferred, 0},
        {5099, Request, fwrc::DisplayDeferred, 0},
        {5100, Query, fwrc::Ok, 0},
        {5100, Request, fwrc::Ok, 0},
        {5100, Query, fwrc::DisplayRefused, 0},
        {5500, Request, fwrc::DisplayRefused, 0},
        {5999, Query, fwrc::DisplayRefused, 0},
        // The first display leaves the window; the gap after the second has run.
        {6000, Query, fwrc::Ok, 0},
        {6000, Request, fwrc::Ok, 0},
        {6050, Query, fwrc::DisplayRefused, 0},
        {6099, Request, fwrc::DisplayRefused, 0},
        // The window slides: a display counts for exactly windowMs.
        {6100, Query, fwrc::Ok, 0},
        {6100, Request, fwrc::Ok, 0},
        {6150, Query, fwrc::DisplayRefused, 0},
        {7000, Query, fwrc::Ok, 0},
    };
    for (const Step& s : steps) {
        now = s.at;
        if (s.op == Query) {
            // 77 is never a valid answer, so a query that returns Ok without writing its output
            // fails the comparison.
            std::uint32_t value = 77;
            EXPECT_EQ(limiter.Query(&value), s.expected) << "query at " << s.at;
            if (s.expected == fwrc::Ok) {
                EXPECT_EQ(value, s.value) << "query at " << s.at;
            }
        } else {
            EXPECT_EQ(limiter.Request(), s.expected) << "request at " << s.at;
        }
    }
    EXPECT_EQ(limiter.Query(nullptr), fwrc::BadArgument);
}

// A sink shaped like the campaign engine's: it answers the query for its id
// at versions 0 and 1 only.
class EngineSink final : public IOrnBaseFrameworkSink {
public:
    explicit EngineSink(bool answers) : m_answers(answers) {}
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) override
    {
        const bool ok = m_answers && id == kIdOrnBaseFrameworkSink;
        *found = ok ? 1 : 0;
        return ok && version <= 1 ? this : nullptr;
    }
    FwCode OnDisplayStateChanged() override { return counter.OnChanged(); }
    // Not counted, so the counter reflects display changes alone.
    FwCode OnFrameworkStateChanged() override { return fwrc::Ok; }
    ornbasetest::CountingSink counter;

private:
    bool m_answers;
};

class OrnBaseFrameworkObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        OrnBaseModule::Options options{kPolicy, [this] { return m_now.load(); }};
        ASSERT_EQ(OrnBaseModule::Create(m_module.Out(), options), fwrc::Ok);
        ASSERT_EQ(m_module->QueryService(kOrnBaseServiceFramework, m_framework.OutVoid()), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    TempDir m_root;
    // Declared before m_module so that it outlives the module, whose clock reads it through this
    // fixture. It is atomic so that the clock may be read from another thread while a test moves
    // it.
    std::atomic<std::uint64_t> m_now{0};
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseFrameworkObject> m_framework;
};

TEST_F(OrnBaseFrameworkObjectTest, TheModuleHandsOutOneFrameworkObject)
{
    Ref<IOrnBaseFrameworkObject> again;
    ASSERT_EQ(m_module->QueryService(kOrnBaseServiceFramework, again.OutVoid()), fwrc::Ok);
    EXPECT_EQ(again.Get(), m_framework.Get());
    // The clock stands at 0 for the whole test. The second request therefore falls within the 100
    // ms gap, but only if both references share one limiter.
    ASSERT_EQ(m_framework->RequestDisplay(), fwrc::Ok);
    // The count is the object's, whichever reference asks.
    EXPECT_EQ(again->RequestDisplay(), fwrc::DisplayDeferred);

    Ref<IOrnBaseFrameworkObject> none;
    EXPECT_EQ(m_module->QueryService(0, none.OutVoid()), fwrc::NotSupported);
    EXPECT_EQ(m_module->QueryService(99, none.OutVoid()), fwrc::NotSupported);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(m_module->QueryService(kOrnBaseServiceFramework, nullptr), fwrc::BadArgument);
}

TEST_F(OrnBaseFrameworkObjectTest, AdmittedDisplaysTellTheSinksRefusedOnesDoNot)
{
    EngineSink sink(true);
    Ref<IFwRefCounted> registration;
    ASSERT_EQ(m_framework->RegisterSink(&sink, registration.Out()), fwrc::Ok);
    std::uint32_t value = 9;
    ASSERT_EQ(m_framework->QueryDisplayLimit(&value), fwrc::Ok);
    EXPECT_EQ(value, 0u);

    ASSERT_EQ(m_framework->RequestDisplay(), fwrc::Ok);
    ASSERT_TRUE(sink.counter.WaitFor(1));
    ASSERT_EQ(m_framework->QueryDisplayLimit(&value), fwrc::Ok);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(m_framework->RequestDisplay(), fwrc::DisplayDeferred);
    // The gap after the display at time 0 has just run out, so the second and last display of the
    // quota is admitted.
    m_now = 100;
    ASSERT_EQ(m_framework->RequestDisplay(), fwrc::Ok);
    ASSERT_TRUE(sink.counter.WaitFor(2));
    EXPECT_EQ(m_framework->QueryDisplayLimit(&value), fwrc::DisplayRefused);
    EXPECT_EQ(m_framework->RequestDisplay(), fwrc::DisplayRefused);
    // The refusals were not counted as changes: the next admitted one is
    // the third call.
    m_now = 1000;
    // At 1000 the display made at 0 leaves the window, and the one made at 100 is 900 ms old, well
    // past the gap.
    ASSERT_EQ(m_framework->RequestDisplay(), fwrc::Ok);
    ASSERT_TRUE(sink.counter.WaitFor(3));
    EXPECT_EQ(sink.counter.Calls(), 3);
}

TEST_F(OrnBaseFrameworkObjectTest, SinksThatDoNotAnswerTheirQueryAreRefused)
{
    EngineSink mute(false);
    Ref<IFwRefCounted> registration;
    // Registration queries the sink first; one that does not answer for its id gets NotSupported,
    // and no registration object is handed out.
    EXPECT_EQ(m_framework->RegisterSink(&mute, registration.Out()), fwrc::NotSupported);
    EXPECT_EQ(registration.Get(), nullptr);
    EXPECT_EQ(m_framework->RegisterSink(nullptr, registration.Out()), fwrc::BadArgument);
    EngineSink sink(true);
    EXPECT_EQ(m_framework->RegisterSink(&sink, nullptr), fwrc::BadArgument);
}

} // namespace
