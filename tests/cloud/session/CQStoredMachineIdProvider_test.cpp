// The cloud session's hardware id comes from the data storage's derived
// machine id.
#include "cloud/session/CQCloudSessionFactory.h"
#include "cloud/session/CQStoredMachineIdProvider.h"
#include "storage/CQHostMachineIdSource.h"

#include <gtest/gtest.h>

namespace {

// A source that fails, to show the provider hands the failure on.
class FailingSourceFactory : public CQMachineIdProviderFactory {
public:
    OrnCode CreateMachineIdSource(OrnLogger*, std::unique_ptr<IQMachineIdSource>& out) override
    {
        // Creation itself succeeds; the path names no file, so the failure shows up only once the
        // provider uses the source.
        out.reset(new CQHostMachineIdSource("/nonexistent/machine-id"));
        return rc::Ok;
    }
};

TEST(CQStoredMachineIdProvider, SessionFactoryGivesTheDerivedMachineId)
{
    // Reads the host's id directly as the reference, so the test needs no fixed value and is
    // skipped where the source cannot initialize.
    CQHostMachineIdSource source;
    if (OrnFailed(source.Initialize())) {
        GTEST_SKIP() << "no /etc/machine-id on this machine";
    }
    OrnWideString expected;
    ASSERT_EQ(source.GetMachineId(expected), rc::Ok);

    CQCloudSessionFactory factory;
    std::unique_ptr<IQMachineIdProvider> provider;
    ASSERT_EQ(factory.CreateMachineIdProvider(nullptr, provider), rc::Ok);
    ASSERT_NE(provider, nullptr);
    OrnWideString id;
    ASSERT_EQ(provider->GetMachineId(id), rc::Ok);
    EXPECT_EQ(std::u16string(id.Data(), id.Length()), std::u16string(expected.Data(), expected.Length()));
    // Equality alone would also hold for two empty strings; the length rules that out.
    EXPECT_EQ(id.Length(), 32u);
}

TEST(CQStoredMachineIdProvider, AMissingMachineIdFileIsAFailureAndWritesNothing)
{
    FailingSourceFactory failing;
    // The provider gets a plain pointer to the factory, which is declared first and so destroyed
    // last.
    CQStoredMachineIdProvider provider(nullptr, &failing);
    OrnWideString id;
    ASSERT_EQ(id.AssignRange(u"keep", u"keep" + 4), rc::Ok);
    EXPECT_EQ(provider.GetMachineId(id), OrnCodeFromHex(0xE001004C));
    // The text put in beforehand must survive the failed call, neither cleared nor partly
    // overwritten.
    EXPECT_EQ(std::u16string(id.Data(), id.Length()), u"keep");
}

} // namespace
