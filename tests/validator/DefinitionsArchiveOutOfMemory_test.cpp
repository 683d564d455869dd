// A read of the signed definitions archive with each allocation failing in
// turn: the read answers 0xE0010001, nothing of the group stays in the
// store, no exception leaves it and nothing leaks (the ASan build's leak
// check). The read makes about 250 allocations and each attempt verifies
// the archive's signature afresh: every one of the first 40 fails in turn,
// then every 5th, to stay cheap. The read takes no process-heap memory (its
// texts are standard strings), so only operator new fails here.
#include "base/log/OrnLog.h"
#include "tests/common/AllocationFaults.h"
#include "tests/common/CapturingLogger.h"
#include "tests/validator/DefinitionsArchive.h"
#include "validator/CQADVXmlReader.h"
#include "validator/CQValidatorFactory.h"

#include <gtest/gtest.h>

namespace {

using validatortest::DefinitionsArchiveTest;

constexpr char kTypes[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<adt>
  <type name="color">
    <type-value><value>red</value></type-value>
    <type-value><value>green</value></type-value>
  </type>
  <type name="code">
    <type-value><regexp>[a-z]+</regexp></type-value>
  </type>
</adt>
)";

class DefinitionsArchiveOutOfMemory : public DefinitionsArchiveTest {
protected:
    void SetUp() override
    {
        DefinitionsArchiveTest::SetUp();
        Put("1/types/common.xml", kTypes);
        BuildArchive();
    }
    void TearDown() override
    {
        Drop();
        DefinitionsArchiveTest::TearDown();
    }
    // A fresh store and reader: a group once read is never read again.
    void Renew()
    {
        Drop();
        ASSERT_EQ(GetValidatorFactory()->CreateStore(&m_store), rc::Ok);
        ASSERT_EQ(GetValidatorFactory()->CreateReader(&m_reader, m_store, &m_logger), rc::Ok);
    }
    void Drop()
    {
        delete m_reader;
        delete m_store;
        m_reader = nullptr;
        m_store = nullptr;
    }
    const CQADVarTypeGroup* Group()
    {
        CQADVersionDefinitions* v = m_store->FindVersion(u"1");
        return v == nullptr || v->groups.count(u"common") == 0 ? nullptr : &v->groups.at(u"common");
    }

    CapturingLogger m_logger{kOrnLogLevelError};
    CQADDefinitionsStore* m_store = nullptr;
    CQADVXmlReader* m_reader = nullptr;
};

TEST_F(DefinitionsArchiveOutOfMemory, FailedReadLeavesNothingOfTheGroup)
{
    const AllocationSweepOutcome outcome = SweepAllocationFailures(
        FailingAllocator::OperatorNew,
        {.setUp = [&] { Renew(); },
                     .attempt = [&] { return m_reader->LoadVarTypes(u"1", u"common"); },
                     .checkFailure =
                         [&](OrnCode code) {
                             EXPECT_EQ(code, rc::OutOfMemory);
                             EXPECT_EQ(Group(), nullptr);
                         },
                     .checkSuccess =
                         [&] {
                             const CQADVarTypeGroup* group = Group();
                             ASSERT_NE(group, nullptr);
                             EXPECT_EQ(group->size(), 2u);
                         },
         .everyUpTo = 40,
         .stride = 5});
    EXPECT_GT(outcome.failures, 0u);
}

} // namespace
