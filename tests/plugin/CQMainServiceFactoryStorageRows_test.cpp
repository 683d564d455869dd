// The rows of the main-service factory that make the change distributor and
// the data storage: they come out wired to each other, and without what
// they need they make nothing.
#include "plugin/CQMainServiceFactory.h"

#include <gtest/gtest.h>

#include "base/streams/OrnMemoryStream.h"
#include "platform/machine/MachineRoot.h"
#include "storage/IQDataChangeSink.h"
#include "tests/common/TempDir.h"

namespace {

// Accepts blobs and notes their sizes; the other calls fail, so a distributor that relied on one
// of them would show up in the test.
class FakeNamedObjects final : public IOrnNamedObjectService {
public:
    OrnCode Register(std::u16string_view, const OrnConnectionId*) override { return rc::NotImplemented; }
    OrnCode Unregister(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode Notify(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode SubmitBlob(std::u16string_view, IOrnStream* stream) override
    {
        std::uint64_t size = 0;
        // Asks for the size without reading the stream, so its content and position do not enter
        // into the check.
        EXPECT_EQ(stream->GetSize(&size), rc::Ok);
        sizes.push_back(size);
        return rc::Ok;
    }
    OrnCode QueryTaskStatus(std::u16string_view, const char16_t*, std::u16string*) override
    {
        return rc::NotImplemented;
    }
    std::vector<std::uint64_t> sizes;
};

// Only SendBlob succeeds, and it records nothing: the hub has to be there for the distributor, but
// the test looks at the named objects alone.
class SilentHub final : public IQMessageHub {
public:
    OrnCode Register(OrnStringRefBase<char16_t>, const GUID*) override { return rc::NotImplemented; }
    OrnCode Unregister(OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode NotifyActionHandlers() override { return rc::NotImplemented; }
    OrnCode WakeActionHandlers() override { return rc::NotImplemented; }
    OrnCode Post(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode Send(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode SendBlob(OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::Ok; }
    OrnCode Call(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>, IOrnString*, IOrnString*) override
    {
        return rc::NotImplemented;
    }
    OrnCode NotifyInstaller() override { return rc::NotImplemented; }
};

// The call must refuse with BadArgument and leave the out pointer as it was.
template <class T, class Call>
void ExpectRefused(Call call)
{
    std::uint64_t sentinel = 0;
    // A non-null value that is compared but never dereferenced; with null, a factory that resets
    // the pointer on failure would go unnoticed.
    T* const untouched = reinterpret_cast<T*>(&sentinel);
    T* out = untouched;
    EXPECT_EQ(call(&out), rc::BadArgument);
    EXPECT_EQ(out, untouched);
}

TEST(CQMainServiceFactory, StorageRowsRefuseMissingPartsAndMakeNothing)
{
    CQMainServiceFactory f;
    SilentHub hub;
    FakeNamedObjects named;
    // One part is left out at a time, so each is shown to be required by itself. The last argument
    // is null in the successful calls too and is not a reason to refuse.
    ExpectRefused<IQDataChangeDistributorComponent>(
        [&](auto** out) { return f.CreateDataChangeDistributor(out, nullptr, &hub, nullptr); });
    ExpectRefused<IQDataChangeDistributorComponent>(
        [&](auto** out) { return f.CreateDataChangeDistributor(out, &named, nullptr, nullptr); });
    ExpectRefused<IQDataStorageComponent>([&](auto** out) { return f.CreateDataStorage(out, nullptr, nullptr); });
}

TEST(CQMainServiceFactory, StorageRowsMakeAStorageThatDistributesItsChanges)
{
    TempDir root;
    // Set before the storage is made, so that what it keeps on disk stays within the temporary
    // directory.
    machine::SetMachineRootForTesting(root.Path());
    CQMainServiceFactory f;
    SilentHub hub;
    FakeNamedObjects named;
    IQDataChangeDistributorComponent* distributor = nullptr;
    ASSERT_EQ(f.CreateDataChangeDistributor(&distributor, &named, &hub, nullptr), rc::Ok);
    ASSERT_NE(distributor->GetServiceInterface(), nullptr);
    IQDataStorageComponent* storage = nullptr;
    // Handing over the distributor's interface is what joins the two: a change applied to the
    // storage can reach the named objects only through it.
    ASSERT_EQ(f.CreateDataStorage(&storage, distributor->GetServiceInterface(), nullptr), rc::Ok);
    IQDataStorage* service = storage->GetServiceInterface();
    ASSERT_NE(service->GetDocStore(), nullptr);
    ASSERT_NE(service->GetChangeNotifier(), nullptr);

    CQDataNode change;
    change.type = 2;
    CQDataNode* node = &change;
    // Builds a single branch, qev/devices/local/apps/a/v/1, by stepping into each child just
    // added. Every container gets one entry only, so no later insertion can move the node that the
    // pointer refers to.
    for (const char16_t* key : {u"qev", u"devices", u"local", u"apps", u"a", u"v", u"1"}) {
        CQDataNode fresh;
        fresh.type = 2;
        node = &node->children.emplace(key, std::move(fresh)).first->second;
    }
    ASSERT_EQ(service->ApplyTree(change, {}, nullptr), rc::Ok);
    // One applied tree gives exactly one blob, and it has already arrived when ApplyTree returns.
    // The branch ends in a node without children or a value, which still counts as a change.
    ASSERT_EQ(named.sizes.size(), 1u);
    EXPECT_GT(named.sizes[0], 0u);
    // The storage was given the distributor's interface, so it is released first.
    storage->Release();
    distributor->Release();
    // The root is process-wide and would otherwise still name this test's directory in later
    // tests.
    machine::SetMachineRootForTesting("");
}

} // namespace
