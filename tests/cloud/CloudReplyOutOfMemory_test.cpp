// The account document fetched from the test cloud and applied to the live
// document, with each allocation failing in turn, through operator new and
// through the process heap: the fetch answers 0xE0010001, the document and
// the link stay as they were, no exception leaves the call and nothing
// leaks (the ASan build's leak check). A fetch is a loopback exchange of
// about 200 allocations, each attempt a full exchange: every one of the
// first 10 fails in turn, then every 12th, to stay cheap; the process heap
// sees only a few allocations, each of which fails.
#include "cloud/session/CQCloudSession.h"

#include "tests/cloud/SessionTestBed.h"
#include "tests/common/AllocationFaults.h"

#include <gtest/gtest.h>

namespace {

class CloudReplyOutOfMemory : public SessionTest, public ::testing::WithParamInterface<FailingAllocator> {};

TEST_P(CloudReplyOutOfMemory, FailedFetchKeepsTheDocumentAndTheLink)
{
    LinkAsAdmin();
    std::vector<std::string> before;
    const AllocationSweepOutcome outcome = SweepAllocationFailures(
        GetParam(), {.setUp = [&] { before = Paths(Document()); },
                     .attempt = [&] { return m_session->FetchQev(); },
                     .checkFailure =
                         [&](OrnCode code) {
                             EXPECT_EQ(code, rc::OutOfMemory);
                             EXPECT_EQ(Paths(Document()), before);
                             EXPECT_EQ(AccessToken(), u"admin-1");
                             EXPECT_EQ(m_core.dropped.load(), 0);
                         },
                     .checkSuccess = [&] { EXPECT_TRUE(Has("qev/plan/gold")); },
                     .everyUpTo = GetParam() == FailingAllocator::OperatorNew ? 10u : ~0u,
                     .stride = 12});
    EXPECT_GT(outcome.failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Allocators, CloudReplyOutOfMemory,
                         ::testing::Values(FailingAllocator::OperatorNew, FailingAllocator::ProcessHeap),
                         [](const ::testing::TestParamInfo<FailingAllocator>& info) {
                             return info.param == FailingAllocator::OperatorNew ? "OperatorNew" : "ProcessHeap";
                         });

} // namespace
