// The row of the main-service factory that makes the setup action handler:
// without what it needs it makes nothing; made, its views reach the
// handler.
#include "plugin/CQMainServiceFactory.h"

#include <gtest/gtest.h>

#include "base/components/CQComponentLoader.h"
#include "setup/IQInstallerModeActions.h"
#include "setup/SetupText.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/messaging/FakeHostState.h"
#include "tests/storage/StorageOperationsFixture.h"

namespace {

// A peer that is present but of no help: every call fails. This lets the factory accept its parts
// while nothing is delivered through it.
class NoPeer final : public IOrnNamedObjectService {
public:
    OrnCode Register(std::u16string_view, const OrnConnectionId*) override { return rc::NotImplemented; }
    OrnCode Unregister(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode Notify(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode SubmitBlob(std::u16string_view, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode QueryTaskStatus(std::u16string_view, const char16_t*, std::u16string*) override
    {
        return rc::ExpectedOneReply;
    }
};

// Offers a document store and accepts trees without keeping them. The store is a member, so the
// pointer from GetDocStore is valid only as long as this object.
class StoreOnly final : public IQDataStorage {
public:
    CQDocStore* GetDocStore() override { return &store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::Ok; }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    CQDocStore store;
};

TEST(CQMainServiceFactory, SetupActionHandlerRowMakesTheHandlerOrNothing)
{
    ScratchMachine scratch;
    CQMainServiceFactory f;
    NoPeer peer;
    StoreOnly storage;
    // The service, host and endpoint each start with one reference that belongs to the test and is
    // given back at the end.
    auto* service = new FakeStateService();
    auto* host = new FakeHostContext(service);
    auto* endpoint = new FakeHostEndpoint();
    CQComponentLoader* loader = nullptr;
    ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);

    std::uint64_t sentinel = 0;
    auto* const untouched = reinterpret_cast<IQSetupActionHandlerComponent*>(&sentinel);
    IQSetupActionHandlerComponent* out = untouched;
    // Only the peer is missing, and that is enough for a refusal. The last argument is null in the
    // successful call below as well, so it is optional.
    EXPECT_EQ(f.CreateSetupActionHandler(&out, &storage, nullptr, host, loader, endpoint, nullptr), rc::BadArgument);
    EXPECT_EQ(out, untouched);

    ASSERT_EQ(f.CreateSetupActionHandler(&out, &storage, &peer, host, loader, endpoint, nullptr), rc::Ok);
    ASSERT_NE(out->GetServiceInterface(), nullptr);
    std::u16string answers;
    CQU16Output text(answers);
    // The return value covers the request as a whole; what became of the single action is told in
    // its entry of the answer.
    ASSERT_EQ(out->GetInstallerModeActions()->HandleActions(u"[{\"version\":1,\"action\":\"show\"}]", text), rc::Ok);
    // The result is written as an unsigned decimal: 3758224966 is 0xE001F646, which would read
    // -536742330 as a signed 32-bit value.
    EXPECT_EQ(answers, u"[{\"result\":3758224966,\"version\":1}]");
    EXPECT_EQ(out->Stop(), rc::Ok); // works without a Start
    // Released while the parts it was given still exist.
    out->Release();
    ReleaseInterfacePtr(loader);
    endpoint->Release();
    host->Release();
    service->Release();
}

} // namespace
