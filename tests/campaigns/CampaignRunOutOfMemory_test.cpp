// A campaign run over a small campaigns document with each allocation
// failing in turn (the run takes no process-heap memory: only operator new
// and the containers' allocator, which goes through it, fail here). A run
// logs its failures and answers 0 (the next input runs it again); what it
// publishes is the list of the new document whole or, after a failure, the
// list published before: never a list that lacks a campaign because memory
// ran out. No exception leaves the run and nothing leaks (the ASan build's
// leak check).
#include "campaigns/CQCampaignEngine.h"

#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/AllocationFaults.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

constexpr char kBefore[] =
    R"({"campaigns": [{"id": "a", "application": "qev", "target": {"name": "banner"}, "constraints": {}}]})";
constexpr char kAfter[] = R"({"campaigns": [
  {"id": "b", "application": "qev", "target": {"name": "banner", "title": "a title longer than inline text"},
   "constraints": {}},
  {"id": "c", "application": "qev", "target": {"name": "card"}, "constraints": {}},
  {"id": "d", "application": "other", "target": {"name": "card"}, "constraints": {}}]})";

class CampaignRunOutOfMemory : public CampaignEngineFixture {};

TEST_F(CampaignRunOutOfMemory, FailedRunKeepsThePublishedList)
{
    const std::vector<std::string> before{"a"};
    const std::vector<std::string> after{"b", "c"};
    const AllocationSweepOutcome outcome = SweepAllocationFailures(
        FailingAllocator::OperatorNew,
        {.setUp =
                         [&] {
                             // The list of the first document is the one published
                             // (a run that kept it needs no new start).
                             if (storage.Published() == before) {
                                 return;
                             }
                             WriteCampaignsDocument(machine.Root(), kBefore);
                             ASSERT_EQ(engine->EvaluateNow(), rc::Ok);
                             ASSERT_EQ(storage.Published(), before);
                             WriteCampaignsDocument(machine.Root(), kAfter);
                         },
                     .attempt = [&] { return engine->EvaluateNow(); },
                     .checkFailure = [&](OrnCode code) { ADD_FAILURE() << "a run answered " << std::hex << code; },
                     .checkSuccess =
                         [&] {
                             const std::vector<std::string> published = storage.Published();
                             EXPECT_TRUE(published == before || published == after)
                                 << ::testing::PrintToString(published);
                         }});
    EXPECT_GT(outcome.absorbed, 0u);
    EXPECT_EQ(storage.Published(), after); // the last run met no failure
}

} // namespace
