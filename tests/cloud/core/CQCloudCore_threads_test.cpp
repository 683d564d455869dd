#include "cloud/core/CQCloudCore.h"

#include "platform/framework/base/OrnBaseAccountService.h"
#include "tests/cloud/CoreTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A log-in waits for a synchronisation that began after its own call, also
// while one that a notification started earlier is still running: it gets
// the later one's result, and that synchronisation, run for a waiting
// caller, publishes no "login_in_progress".
TEST_F(CloudCoreTest, LoginGetsTheResultOfItsOwnSynchronisation)
{
    MakeCore();
    m_core->SetLoginWaitForTesting(20000);
    ASSERT_EQ(m_core->Start(), rc::Ok);
    const std::size_t progressAfterStart = m_sink.Progress().size();
    m_cloud.Clear();
    // The first synchronisation's account creation is slow and succeeds; its
    // refresh succeeds. The second's refresh fails.
    m_cloud.Queue(200, "-", 700);
    m_cloud.Queue(200);
    m_cloud.Queue(200); // the second one signs the linked device in again
    m_cloud.Queue(500);
    EnterLoginState(ornbase::kLoginStateRegistered); // the framework's notification starts the first one
    m_cloud.WaitForRequests(1);
    Backend().Push({0});
    const OrnCode login = m_core->Login(u"ann", u"pw");
    EXPECT_TRUE(OrnFailed(login)) << "the earlier synchronisation's success was returned";
    EXPECT_EQ(Routes(), (Strings{"CreateQev", "GetQev", "Authenticate", "GetQev"}));
    const Strings progress = m_sink.Progress();
    EXPECT_EQ(Strings(progress.begin() + static_cast<std::ptrdiff_t>(progressAfterStart), progress.end()),
              (Strings{"true", "false"}))
        << "only the notification's synchronisation publishes its progress";
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// Two log-ins at once, the second one's call held behind the first: each
// answers its own synchronisation. The first one's link is refused (late),
// and its failure signs it out; the second log-in gets neither that failure
// nor that sign-out, and links.
TEST_F(CloudCoreTest, TwoLogInsAtOnceEachAnswerTheirOwnSynchronisation)
{
    MakeCore();
    m_core->SetLoginWaitForTesting(20000);
    ASSERT_EQ(m_core->Start(), rc::Ok);
    m_cloud.Clear();
    m_cloud.Queue(500, "", 1000);
    Backend().Push({0, u"cred-1", false, true});
    Backend().Push({0, u"cred-2"});
    struct Release {
        ScriptedAccountBackend& backend;
        ~Release() { backend.ReleaseHeld(); }
    } release{Backend()};
    auto first = std::async(std::launch::async, [&] { return m_core->Login(u"ann", u"pw"); });
    ASSERT_TRUE(Backend().WaitForHeld(std::chrono::seconds(20)));
    auto second = std::async(std::launch::async, [&] { return m_core->Login(u"bob", u"pw"); });
    ASSERT_TRUE(m_coreLog.WaitForText(u"bob", std::chrono::seconds(20))) << "the second log-in has begun";
    Backend().ReleaseHeld();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(OrnFailed(first.get()));
    EXPECT_EQ(second.get(), rc::Ok) << "the second log-in answered the first one's synchronisation";
    EXPECT_EQ(Backend().Calls(), (Strings{"signin:ann", "signout", "signin:bob"}));
    EXPECT_EQ(m_account->State(), ornbase::kLoginStateLoggedIn)
        << "the first one's failure signed out the second";
    EXPECT_EQ(Stored(u"CCQevId"), u"acct-1");
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// Log-in, log-out, log-in again: the second log-in makes the device the
// account's administrator again, as the first one did (the log-out kept the
// device in the account with its user token only), also when the service
// restarts between the log-out and the second log-in. The requests that
// need the administrator token then reach the cloud.
TEST_F(CloudCoreTest, LoginAfterLogoutMakesTheDeviceAdministratorAgain)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart before the second log-in" : "one run");
        m_core.reset();
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        DropLink();
        if (m_account->State() != ornbase::kLoginStateLoggedOut) {
            ASSERT_EQ(m_account->service->Logout(), 0);
        }
        MakeCore();
        m_core->SetLoginWaitForTesting(20000);
        ASSERT_EQ(m_core->Start(), rc::Ok);
        Backend().Push({0, u"cred-1"});
        ASSERT_EQ(m_core->Login(u"ann", u"pw"), rc::Ok);
        EXPECT_EQ(Stored(u"CCAdminToken"), u"admin-1");
        ASSERT_EQ(m_core->Logout(), rc::Ok);
        EXPECT_EQ(Stored(u"CCAdminToken"), u"");
        EXPECT_EQ(Stored(u"CCUserToken"), u"user-1") << "the device stays in the account";
        if (restart) {
            ASSERT_EQ(m_core->Stop(), rc::Ok);
            m_core.reset();
            // A new process: the framework's account is read back from the
            // machine.
            m_account.reset();
            OrnBaseAccountService::ForgetForTesting();
            m_account = std::make_unique<FrameworkAccount>(m_loader);
            MakeCore();
            m_core->SetLoginWaitForTesting(20000);
            ASSERT_EQ(m_core->Start(), rc::Ok);
        }
        m_cloud.Clear();
        Backend().Push({0, u"cred-2"});
        ASSERT_EQ(m_core->Login(u"ann", u"pw"), rc::Ok);
        EXPECT_EQ(Routes(), (Strings{"Authenticate", "GetQev"}));
        EXPECT_EQ(Stored(u"CCAdminToken"), u"admin-1");
        m_cloud.Clear();
        EXPECT_EQ(m_core->InviteDevice(1, 2, 0, u"bob@example.org", u"en"), rc::Ok);
        EXPECT_EQ(m_core->ActivateDevice(1, u"other-1", u"tab"), rc::Ok);
        EXPECT_EQ(m_core->DeleteDevice(u"other-1"), rc::Ok);
        EXPECT_EQ(Routes(),
                  (Strings{"InviteDevice", "GetQev", "ActivateDevice", "GetQev", "DeleteDevice", "GetQev"}));
        EXPECT_EQ(m_core->Stop(), rc::Ok);
    }
}

// The log-in call's own failure comes back at once, mapped, without
// waiting for any synchronisation.
TEST_F(CloudCoreTest, RefusedLoginReturnsWithoutWaiting)
{
    MakeCore();
    m_core->SetLoginWaitForTesting(20000);
    ASSERT_EQ(m_core->Start(), rc::Ok);
    Backend().Push({static_cast<FwCode>(0xE001F97E)});
    const auto start = Clock::now();
    EXPECT_EQ(static_cast<std::uint32_t>(m_core->Login(u"ann", u"pw")), 0xE001F93Cu);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// Without a worker nothing ends the wait: the time-out comes back.
TEST_F(CloudCoreTest, LoginWithoutAWorkerTimesOut)
{
    MakeCore();
    m_core->SetLoginWaitForTesting(200);
    Backend().Push({0});
    EXPECT_EQ(m_core->Login(u"ann", u"pw"), rc::TimeOut);
}

// Stop while a log-in's synchronisation links the device and waits on a
// slow cloud reply: the session is shut down (the exchange cancelled), the
// worker joined, the waiter released; nothing is released under a running
// thread. A link cut short by the stop is no failed log-in: the account
// server hears no sign-out, the saved log-in stays, and the next start (a
// new process) links with it.
TEST_F(CloudCoreTest, StopDuringALogInsLinkKeepsTheLogInForTheNextStart)
{
    MakeCore();
    m_core->SetLoginWaitForTesting(30000);
    ASSERT_EQ(m_core->Start(), rc::Ok);
    m_cloud.Clear();
    m_cloud.Queue(200, "-", 20000);
    Backend().Push({0});
    auto login = std::async(std::launch::async, [&] { return m_core->Login(u"ann", u"pw"); });
    m_cloud.WaitForRequests(1);
    const auto start = Clock::now();
    EXPECT_EQ(m_core->Stop(), rc::Ok);
    ASSERT_EQ(login.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(OrnFailed(login.get()));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    m_core.reset();
    EXPECT_EQ(Backend().Calls(), Strings{"signin:ann"}) << "the stop signed the user out";

    m_account.reset();
    OrnBaseAccountService::ForgetForTesting();
    m_account = std::make_unique<FrameworkAccount>(m_loader);
    EXPECT_EQ(m_account->State(), ornbase::kLoginStateLoggedIn) << "the saved log-in was erased";
    m_cloud.Clear();
    MakeCore();
    ASSERT_EQ(m_core->Start(), rc::Ok);
    const Strings routes = Routes();
    EXPECT_NE(std::find(routes.begin(), routes.end(), "CreateQev"), routes.end())
        << ::testing::PrintToString(routes);
    EXPECT_EQ(Stored(u"CCQevId"), u"acct-1");
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// Stop without Start while nothing runs, and the core destroyed right
// after a Start: both end at once.
TEST_F(CloudCoreTest, DestroyRightAfterStart)
{
    MakeCore();
    ASSERT_EQ(m_core->Start(), rc::Ok);
    EnterLoginState(1);
    m_core.reset();
    MakeCore();
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// A Start that fails after the worker started (here at the first host
// subscription): Stop without the started flag still shuts the session and
// joins the worker, and destruction is clean.
TEST_F(CloudCoreTest, FailedStartLeavesNoThreadBehind)
{
    m_endpoint->subscribeResult = rc::IoFailed;
    MakeCore();
    EXPECT_EQ(m_core->Start(), rc::IoFailed);
    EnterLoginState(1); // a synchronisation may be on its way
    EXPECT_EQ(m_core->Stop(), rc::Ok);
    EXPECT_EQ(m_core->Login(u"ann", u"pw"), rc::SessionClosing);
    m_core.reset();
}

} // namespace
