#include "setup/CQInstallExecutor.h"

#include "messaging/HostMessageIds.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "setup/SetupText.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace setuptest;
using Kind = OrnBaseInstallStep::Kind;

OrnBaseInstallStep Step(Kind kind, std::int64_t a = 0, std::int64_t b = 0)
{
    OrnBaseInstallStep step{kind, u"app1", u"run", a, b, {}};
    return step;
}

class CQInstallExecutorTest : public SetupDocumentTest {
protected:
    void SetUp() override
    {
        SetupDocumentTest::SetUp();
        ASSERT_EQ(OrnBaseInstallState::Get(&install), 0);
        ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);
        executor = std::make_unique<CQInstallExecutor>(this, &store, loader, nullptr, endpoint, &publisher, &factory);
        ASSERT_EQ(executor->ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        executor.reset();
        endpoint->Release();
        ReleaseInterfacePtr(loader);
        install.reset();
    }
    // The framework's notification service, as another component of the
    // framework would reach it.
    void SignalItem(const char16_t* name, bool listed)
    {
        void* object = nullptr;
        static const ComponentDescriptor kModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule0A};
        ASSERT_EQ(loader->CreateObject(kModule, &object), rc::Ok);
        auto* module = static_cast<IOrnBaseModule*>(object);
        IOrnBaseNotificationService* service = nullptr;
        ASSERT_EQ(module->RequestNotificationService({reinterpret_cast<void**>(&service), 1}), 0);
        EXPECT_EQ(service->Signal(name, listed ? u"1" : nullptr, listed ? 1 : 0, nullptr), 0);
        service->Release();
        module->Release();
    }
    std::size_t Requests12501() { return FakeHostEndpoint::Listed(endpoint->requests); }

    ScratchMachine scratch; // the framework's install state is per machine root
    std::shared_ptr<OrnBaseInstallState> install;
    CQComponentLoader* loader = nullptr;
    FakeHostEndpoint* endpoint = new FakeHostEndpoint();
    ManualPublisherFactory publisherFactory;
    CQDelayedPublisher publisher{&store, this, nullptr, &publisherFactory};
    TestExecutorFactory factory;
    std::unique_ptr<CQInstallExecutor> executor;
};

TEST_F(CQInstallExecutorTest, ConstructionNeedsEveryDependencyButTheLogger)
{
    CQInstallExecutor noPublisher(this, &store, loader, nullptr, endpoint, nullptr, &factory);
    EXPECT_EQ(noPublisher.ConstructionStatus(), rc::BadArgument);
    CQInstallExecutor noEndpoint(this, &store, loader, nullptr, nullptr, &publisher, &factory);
    EXPECT_EQ(noEndpoint.ConstructionStatus(), rc::BadArgument);
}

TEST_F(CQInstallExecutorTest, StartServesTheUninstallListAndStopWithdrawsIt)
{
    ASSERT_EQ(executor->Start(), rc::Ok);
    EXPECT_EQ(Requests12501(), 1u);
    EXPECT_EQ(executor->Start(), rc::BadArgument); // a second Start changes nothing
    EXPECT_EQ(Requests12501(), 1u);
    EXPECT_EQ(factory.monitorsMade, 1);
    EXPECT_EQ(executor->Stop(), rc::Ok);
    EXPECT_EQ(Requests12501(), 0u);
    EXPECT_EQ(CountingTaskListener::alive, 0);
    EXPECT_EQ(executor->StartInstall(u"{}"), rc::WrongState);
    // Start again: fresh parts, 12501 served again.
    ASSERT_EQ(executor->Start(), rc::Ok);
    EXPECT_EQ(Requests12501(), 1u);
    EXPECT_EQ(factory.monitorsMade, 2);
    EXPECT_EQ(executor->Stop(), rc::Ok);
}

// Exactly the ids the message table gives the executor: a request served
// by two components fails the second one's Start on the real endpoint.
TEST_F(CQInstallExecutorTest, StartSubscribesTheOwnedIdsOfTheTable)
{
    ASSERT_EQ(executor->Start(), rc::Ok);
    std::vector<std::uint32_t> owned;
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::InstallExecutor, QevMessageKind::Notification>) {
        owned.push_back(id);
    }
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::InstallExecutor, QevMessageKind::Request>) {
        owned.push_back(id);
    }
    EXPECT_EQ(endpoint->subscribedIds, owned);
    EXPECT_EQ(executor->Stop(), rc::Ok);
}

TEST_F(CQInstallExecutorTest, DefaultFactoryRegistersTheSetupProgressMonitor)
{
    CQInstallExecutorFactory real;
    CQInstallExecutor withMonitor(this, &store, loader, nullptr, endpoint, &publisher, &real);
    ASSERT_EQ(withMonitor.Start(), rc::Ok);
    EXPECT_EQ(Requests12501(), 1u);
    EXPECT_EQ(withMonitor.Stop(), rc::Ok);
}

TEST_F(CQInstallExecutorTest, FiftyStartStopCyclesLeaveNothingBehind)
{
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(executor->Start(), rc::Ok) << i;
        ASSERT_EQ(executor->Stop(), rc::Ok) << i;
    }
    EXPECT_EQ(Requests12501(), 0u);
    EXPECT_EQ(CountingTaskListener::alive, 0);
    // The sanitizer's leak check at exit covers the module and service
    // objects that a second Start would otherwise have leaked.
}

TEST_F(CQInstallExecutorTest, FrameworkItemQevSetupRewritesRestartNeeded)
{
    // After a restart, so that the second run of the worker does the work.
    ASSERT_EQ(executor->Start(), rc::Ok);
    ASSERT_EQ(executor->Stop(), rc::Ok);
    ASSERT_EQ(executor->Start(), rc::Ok);
    // Start ran the job once: no item, not needed (the Remove creates nothing).
    EXPECT_EQ(At(kLocalData + "/restartNeeded"), std::nullopt);
    const int before = patches;
    SignalItem(u"other_item", true);
    SignalItem(u"qev_setup", true);
    ASSERT_TRUE(WaitUntil([&] { return At(kLocalData + "/restartNeeded") == "true"; }));
    SignalItem(u"qev_setup", false); // listed no more: the item is not in the change
    SignalItem(u"qev_setup", true);
    SignalItem(u"qev_setup", false);
    // The last change lists only other_item; rewrite through the next run.
    ASSERT_EQ(executor->RefreshRestartNeeded(), rc::Ok);
    EXPECT_EQ(At(kLocalData + "/restartNeeded"), std::nullopt);
    EXPECT_GT(patches, before);
    executor->Stop();
}

TEST_F(CQInstallExecutorTest, SetupStateJobReportsOnlyFinalStates)
{
    ASSERT_EQ(executor->Start(), rc::Ok);
    const struct {
        const char* state;
        bool reports;
        bool failed;
    } cases[] = {{"3", false, false}, {"4", true, false}, {"5", true, true}, {"8", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const int before = install->LastSetupResult().reports;
        SetSetup({std::string("state/") + c.state, "applicationId/app9"});
        ASSERT_EQ(executor->CheckSetupState(), rc::Ok);
        const auto result = install->LastSetupResult();
        EXPECT_EQ(result.reports, before + (c.reports ? 1 : 0));
        if (c.reports) {
            EXPECT_EQ(result.appId, u"app9");
            EXPECT_EQ(result.failed, c.failed);
        }
    }
    // Through the worker: Wake runs the same job.
    const int before = install->LastSetupResult().reports;
    ASSERT_EQ(executor->Wake(), rc::Ok);
    // The report leaves no trace in the document: look until it arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (install->LastSetupResult().reports == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(install->LastSetupResult().reports, before + 1);
    executor->Stop();
}

TEST_F(CQInstallExecutorTest, StartInstallRunsTheRunnerOrHandsOverListedTasks)
{
    ASSERT_EQ(executor->Start(), rc::Ok);
    // No task listed: the runner runs the install and waits for it, so its
    // events are in the document when StartInstall returns.
    install->SetScript({Step(Kind::Started), Step(Kind::Progress, 1, 4)});
    ASSERT_EQ(executor->StartInstall(u"{\"go\":1}"), rc::Ok);
    EXPECT_EQ(Setup("progress"), "25");
    EXPECT_EQ(Setup("applicationId"), "app1");
    // Without a script the runner finds nothing to install: logged, not failed.
    install->SetScript({});
    EXPECT_EQ(executor->StartInstall(u""), rc::Ok);

    // A listed task, whatever its state: handed to the framework object of
    // version 7, which finds no script to continue and says so.
    OrnBaseInstallStep task = Step(Kind::SetTask);
    task.task = Task(u"core", 0, 3);
    install->SetScript({task});
    ASSERT_TRUE(install->StartReplay());
    std::int32_t result = 0;
    ASSERT_TRUE(install->WaitReplay(10000, &result));
    install->SetScript({});
    EXPECT_EQ(executor->StartInstall(u""), OrnCodeFromHex(0xE001F914));
    executor->Stop();
}

TEST_F(CQInstallExecutorTest, UninstallRequestNeedsTheSignedArchive)
{
    ASSERT_EQ(executor->Start(), rc::Ok);
    CQMsgPayloadStringList reply;
    // No cfg.zip next to the module: the archive's failure, nothing listed.
    EXPECT_TRUE(OrnFailed(executor->OnGetUninstallListRequest(CQMsgPayloadEmpty{}, GUID{}, reply)));
    EXPECT_EQ(reply.list.Size(), 0u);
    executor->Stop();
}

} // namespace
