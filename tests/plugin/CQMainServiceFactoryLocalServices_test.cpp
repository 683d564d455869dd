// The main-service factory's rows of the local services: each one hands
// the component's construction failure back and makes nothing, and makes a
// working component from usable parts.
#include "plugin/CQMainServiceFactory.h"

#include "base/components/CQComponentLoader.h"
#include "platform/machine/MachineRoot.h"
#include "setup/IQUsageReportingService.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Checks both halves of a refusal: the expected code, and an out pointer left as it was. T has to
// be named by the caller, since it cannot be deduced from the arguments.
template <class T, class Call>
void ExpectRefused(const char* component, OrnCode expected, Call call)
{
    SCOPED_TRACE(component);
    std::uint64_t sentinel = 0;
    // The address of a local is a value no created component can have. It is compared but never
    // dereferenced, and unlike null it reveals a factory that clears the pointer on failure.
    T* const untouched = reinterpret_cast<T*>(&sentinel);
    T* out = untouched;
    EXPECT_EQ(call(&out), expected);
    EXPECT_EQ(out, untouched);
}

TEST(CQMainServiceFactoryLocalServices, MissingPartsAreRefusedAndNothingIsMade)
{
    CQMainServiceFactory f;
    // An empty record and no record at all are separate cases: the factory must cope with a null
    // record pointer before it can look at the parts inside.
    const CQUiRequestServiceDeps uiDeps{};
    ExpectRefused<IQSessionUserTrackerComponent>("session user tracker", rc::BadArgument, [&](auto** out) {
        return f.CreateSessionUserTracker(out, nullptr, nullptr);
    });
    ExpectRefused<IQSetupStateWatcherComponent>("setup state watcher", rc::BadArgument, [&](auto** out) {
        return f.CreateSetupStateWatcher(out, nullptr, nullptr, nullptr);
    });
    ExpectRefused<IQUiRequestServiceComponent>("UI request service", rc::BadArgument, [&](auto** out) {
        return f.CreateUiRequestService(out, &uiDeps, nullptr);
    });
    ExpectRefused<IQUiRequestServiceComponent>("UI request service without a record", rc::BadArgument,
                                               [&](auto** out) { return f.CreateUiRequestService(out, nullptr, nullptr); });
    ExpectRefused<IQInstallerModeServiceComponent>("installer-mode service", rc::BadArgument, [&](auto** out) {
        return f.CreateInstallerModeService(out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

TEST(CQMainServiceFactoryLocalServices, UsageReportingIsMadeWithoutAReporter)
{
    CQMainServiceFactory f;
    IQUsageReportingComponent* component = nullptr;
    // The reporter may be absent: creation succeeds, and the calls below answer with codes of
    // their own instead of Ok.
    ASSERT_EQ(f.CreateUsageReportingComponent(&component, nullptr), rc::Ok);
    ASSERT_NE(component, nullptr);
    OrnWideString id;
    EXPECT_EQ(component->GetServiceInterface()->GetMachineId(id), OrnCodeFromHex(0xE0010045));
    EXPECT_EQ(component->Stop(), OrnCodeFromHex(0xE0010078));
    component->Release();
}

TEST(CQMainServiceFactoryLocalServices, SetupStateWatcherOverTheFrameworkStandIn)
{
    TempDir root;
    // The machine root is shared by the whole process, so it is set before the watcher is made and
    // set again at the end.
    machine::SetMachineRootForTesting(root.Path());
    CQComponentLoader* loader = nullptr;
    ASSERT_EQ(CreateComponentLoader(&loader), 0);
    // Has neither a document store nor a notifier to offer. It counts ApplyTree calls alone, which
    // is how the watcher's write is seen.
    class NullStorage final : public IQDataStorage {
    public:
        CQDocStore* GetDocStore() override { return nullptr; }
        CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
        OrnCode ApplyTree(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override
        {
            ++applied;
            return 0;
        }
        OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return 0; }
        OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return 0; }
        int applied = 0;
    } storage;
    CQMainServiceFactory f;
    IQSetupStateWatcherComponent* watcher = nullptr;
    ASSERT_EQ(f.CreateSetupStateWatcher(&watcher, loader, &storage, nullptr), rc::Ok);
    ASSERT_EQ(watcher->Start(), rc::Ok);
    // The write happens inside Start, before it returns, so nothing has to be waited for. Exactly
    // one tree is expected.
    EXPECT_EQ(storage.applied, 1);
    EXPECT_NE(watcher->GetServiceInterface(), nullptr);
    EXPECT_EQ(watcher->Stop(), rc::Ok);
    // The watcher goes first, while the loader and the storage it was given still exist.
    watcher->Release();
    loader->Release();
    // Points the root away from the temporary directory before that object goes out of scope.
    machine::SetMachineRootForTesting("");
}

} // namespace
