#include "cloud/session/CQCloudSession.h"

#include "cloud/CQCloudResult.h"
#include "tests/cloud/SessionTestBed.h"

#include <gtest/gtest.h>

namespace {

const std::string kL = "qev/devices/local/local_data/local_data";

// Link, fetch and unlink against the test cloud, with the credentials going
// through the configuration storage and the document following the link.
TEST_F(SessionTest, LinkFetchAndUnlink)
{
    EXPECT_EQ(AccessToken(), u"");
    EXPECT_EQ(m_listener.lastAccount, u"0");
    EXPECT_EQ(m_listener.lastDevice, u"0");

    LinkAsAdmin();
    EXPECT_EQ(AccessToken(), u"admin-1");
    EXPECT_EQ(Stored(u"CCDeviceId"), u"dev-1");
    EXPECT_EQ(Stored(u"CCQevId"), u"acct-1");
    EXPECT_EQ(Stored(u"CCUserToken"), u"user-1");
    EXPECT_EQ(Stored(u"CCAdminToken"), u"admin-1");

    ASSERT_EQ(m_session->FetchQev(), rc::Ok);
    EXPECT_TRUE(Has("qev/plan/gold"));
    EXPECT_TRUE(Has("qev/devices/other-1/shared_data/shared_data/name/tab"));
    EXPECT_FALSE(Has("qev/devices/dev-1")) << "the own device is mapped onto local";

    ASSERT_EQ(m_session->PublishLinkState(), rc::Ok);
    EXPECT_TRUE(Has(kL + "/linked/true"));
    EXPECT_TRUE(Has(kL + "/admin/true"));
    EXPECT_TRUE(m_listener.lastAdmin);
    EXPECT_EQ(m_listener.lastAccount, u"acct-1");

    // A new session over the same machine starts linked.
    MakeSession();
    EXPECT_EQ(AccessToken(), u"admin-1");
    EXPECT_EQ(m_sink.starts.load(), 0);
    EXPECT_EQ(m_session->StartReporterIfLinked(), rc::Ok);
    EXPECT_EQ(m_sink.starts.load(), 1);

    ASSERT_EQ(m_session->UnlinkDevice(), rc::Ok);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].route, "UnlinkDevice");
    EXPECT_EQ(requests[1].path, "/qev/acct-1/device/dev-1/unlink");
    EXPECT_EQ(requests[1].authorization, "QevAuth token=\"user-1\"");
    EXPECT_EQ(AccessToken(), u"");
    EXPECT_EQ(Stored(u"CCAdminToken"), u"");
    EXPECT_EQ(Stored(u"CCDeviceId"), u"");
    EXPECT_EQ(m_core.dropped.load(), 1);
    EXPECT_GE(m_sink.stops.load(), 1);
    EXPECT_EQ(m_sink.finishes.load(), 1) << "the sink's stop is finished once, after the call";
    EXPECT_FALSE(m_listener.lastUser);
    EXPECT_EQ(m_listener.lastDevice, u"0");
    EXPECT_FALSE(Has("qev/devices/other-1/id/other-1")) << "the reset removes the account's devices";
}

// The device record leaves as the local device's JSON with the hardware id
// and the platform, as Python's json reads it.
TEST_F(SessionTest, DeviceBodiesCarryHardwareIdAndPlatform)
{
    ASSERT_EQ(m_session->SetCredential(u"bear-secret"), rc::Ok);
    ASSERT_EQ(m_session->CreateQev(), rc::Ok);
    ASSERT_EQ(m_session->UpdateDevice(), rc::Ok);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].route, "CreateQev");
    EXPECT_EQ(requests[0].problem, "");
    const std::string& created = requests[0].json;
    EXPECT_NE(created.find("\"id\":\"local\""), std::string::npos) << created;
    EXPECT_EQ(created.substr(created.size() - 36), "\"hw_id\":\"hw-1\",\"platform\":\"windows\"}") << created;
    EXPECT_EQ(requests[1].route, "UpdateDevice");
    EXPECT_EQ(requests[1].path, "/qev/acct-1/device/dev-1");
    // The update leaves the shared and the device-only data behind.
    const std::string& updated = requests[1].json;
    EXPECT_NE(updated.find("\"id\":\"local\""), std::string::npos) << updated;
    EXPECT_EQ(updated.find("shared_data"), std::string::npos) << updated;
    EXPECT_EQ(updated.find("local_data"), std::string::npos) << updated;
    EXPECT_NE(created.find("shared_data"), std::string::npos) << created;
}

// A 401 while admin, answered by a fresh read with the user token: linked
// as user, the admin error posted, the link republished.
TEST_F(SessionTest, UnauthorizedAdminFallsBackToUser)
{
    LinkAsAdmin();
    m_cloud.Queue(401, "");
    EXPECT_EQ(m_session->FetchQev(), cloudrc::Unauthorized);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 2u) << "no log-out leaves without an admin token";
    EXPECT_EQ(requests[1].authorization, "QevAuth token=\"user-1\"");
    EXPECT_EQ(AccessToken(), u"user-1");
    EXPECT_EQ(Stored(u"CCAdminToken"), u"");
    EXPECT_TRUE(Has(kL + "/internal_error/admin_token_invalid"));
    EXPECT_TRUE(Has(kL + "/linked/true"));
    EXPECT_TRUE(Has(kL + "/admin/false"));
    EXPECT_FALSE(m_listener.lastAdmin);
    EXPECT_TRUE(m_listener.lastUser);
    EXPECT_EQ(m_core.dropped.load(), 0);
}

// The answers that end the link, and the one that does not.
TEST_F(SessionTest, UnauthorizedAndNotFoundPolicy)
{
    struct Case {
        const char* what;
        std::vector<int> statuses;
        std::function<OrnCode(CQCloudSession&)> call;
        bool userOnly;
        OrnCode expected;
        bool dropped;
        const char* word; // the internal_error posted, or null
    };
    auto fetch = [](CQCloudSession& s) { return s.FetchQev(); };
    auto alive = [](CQCloudSession& s) {
        OrnWideString reply;
        return s.SendAlive(reply);
    };
    const Case cases[] = {
        {"401 as user only", {401}, fetch, true, cloudrc::Unauthorized, true, "admin_token_invalid"},
        {"401 as admin, user refused too", {401, 401}, fetch, false, cloudrc::Unauthorized, true,
         "user_token_invalid"},
        {"401 as admin, account gone", {401, 404}, fetch, false, cloudrc::Unauthorized, true, "qev_invalid"},
        {"404 of the account document", {404}, fetch, false, cloudrc::NotFound, true, "qev_invalid"},
        {"404 of the alive notice", {404}, alive, true, cloudrc::NotFound, true, "user_token_invalid"},
        {"404 activating another device", {404},
         [](CQCloudSession& s) { return s.ActivateDevice(u"other-1", u"n", u"t"); }, false, cloudrc::NotFound,
         false, nullptr},
        {"500 changes nothing", {500}, fetch, false, cloudrc::ServerError, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        LinkAsAdmin();
        if (c.userOnly) {
            ASSERT_EQ(m_session->Logout(), rc::Ok);
            ASSERT_EQ(AccessToken(), u"user-1");
            m_cloud.Clear();
        }
        const int droppedBefore = m_core.dropped.load();
        for (int status : c.statuses) {
            m_cloud.Queue(status, "");
        }
        EXPECT_EQ(c.call(*m_session), c.expected);
        EXPECT_EQ(m_core.dropped.load() - droppedBefore, c.dropped ? 1 : 0);
        EXPECT_EQ(AccessToken().empty(), c.dropped);
        for (const char* word : {"admin_token_invalid", "user_token_invalid", "qev_invalid"}) {
            EXPECT_EQ(Has(kL + "/internal_error/" + word), c.word != nullptr && std::string(c.word) == word) << word;
        }
        if (c.dropped) {
            EXPECT_EQ(Stored(u"CCUserToken"), u"");
        }
    }
}

// A 410 reads the account document again, once: the caller gets 0 when that
// read succeeds, and a second 410 is returned rather than read again.
TEST_F(SessionTest, GoneReadsTheAccountDocumentOnce)
{
    LinkAsAdmin();
    m_cloud.Queue(410, "not a document");
    EXPECT_EQ(m_session->FetchQev(), rc::Ok);
    EXPECT_TRUE(Has("qev/plan/gold"));
    EXPECT_EQ(m_cloud.Requests().size(), 2u);

    m_cloud.Clear();
    m_cloud.Queue(410, "");
    m_cloud.Queue(410, "");
    m_cloud.Queue(410, "");
    EXPECT_EQ(m_session->FetchQev(), cloudrc::Gone);
    EXPECT_EQ(m_cloud.Requests().size(), 2u);

    // Another route's 410 is answered by the read as well.
    m_cloud.Clear();
    m_cloud.Queue(410, "");
    EXPECT_EQ(m_session->UpdateDevice(), rc::Ok);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].route, "GetQev");
}

// An account document with a value the document cannot hold (a number):
// everything else of it is applied, and the fetch says that a part was left
// out.
TEST_F(SessionTest, AccountDocumentWithAnUnusableValueIsAppliedWithoutIt)
{
    LinkAsAdmin();
    m_cloud.Queue(200, R"({"id":"qev","plan":"gold","seats":5,)"
                       R"("devices":[{"id":"dev-1"},{"id":"other-1","shared_data":{"name":"tab"}}]})");
    EXPECT_EQ(m_session->FetchQev(), rc::DataPartlyRejected);
    EXPECT_TRUE(Has("qev/plan/gold"));
    EXPECT_TRUE(Has("qev/devices/other-1/shared_data/shared_data/name/tab"));
}

// Deleting "local" drops the account whatever the cloud said; any other
// spelling does not.
TEST_F(SessionTest, DeleteLocalDropsTheAccountEvenOffline)
{
    LinkAsAdmin();
    m_cloud.Queue(200, "-", 0, true);
    EXPECT_EQ(m_session->DeleteDevice(u"local"), cloudrc::NetworkFailure);
    EXPECT_EQ(m_core.dropped.load(), 1);
    EXPECT_EQ(AccessToken(), u"");
    {
        std::lock_guard<std::mutex> guard(m_sink.lock);
        EXPECT_NE(std::find(m_sink.results.begin(), m_sink.results.end(), cloudrc::NetworkFailure),
                  m_sink.results.end());
    }

    LinkAsAdmin();
    for (const char16_t* id : {u"Local", u"local ", u"loca"}) {
        EXPECT_EQ(m_session->DeleteDevice(id), rc::Ok);
    }
    EXPECT_EQ(m_core.dropped.load(), 1);
    EXPECT_EQ(AccessToken(), u"admin-1");
}

// A failed store does not keep the drop from the listener and the core; the
// failure is returned.
TEST_F(SessionTest, DropAccountGoesOnWhenStoringFails)
{
    LinkAsAdmin();
    m_factory.store->failWrites = true;
    const int calls = m_listener.calls;
    EXPECT_EQ(m_session->DropAccount(), rc::IoFailed);
    EXPECT_EQ(m_core.dropped.load(), 1);
    EXPECT_GT(m_listener.calls, calls);
    EXPECT_FALSE(m_listener.lastUser);
    EXPECT_EQ(AccessToken(), u"");
    m_factory.store->failWrites = false;
}

TEST_F(SessionTest, AccessTokenPrefersAdminAndKeepsOutputWithoutTokens)
{
    OrnWideString out;
    const std::u16string kept = u"kept";
    ASSERT_EQ(out.AssignRange(kept.data(), kept.data() + kept.size()), rc::Ok);
    ASSERT_EQ(m_session->GetAccessToken(out), rc::Ok);
    EXPECT_EQ(std::u16string(out.Data(), out.Length()), u"kept");
    LinkAsAdmin();
    EXPECT_EQ(AccessToken(), u"admin-1");
}

TEST_F(SessionTest, RemoveOtherDevicesNeedsALink)
{
    EXPECT_EQ(m_session->RemoveOtherDevices(), rc::BadData);
    LinkAsAdmin();
    ASSERT_EQ(m_session->FetchQev(), rc::Ok);
    ASSERT_TRUE(Has("qev/devices/other-1/id/other-1"));
    EXPECT_EQ(m_session->RemoveOtherDevices(), rc::Ok);
    EXPECT_FALSE(Has("qev/devices/other-1/id/other-1"));
    EXPECT_TRUE(Has("qev/devices/local/id/local"));
}

// After Shutdown the cloud calls refuse at once; the local ones still run.
TEST_F(SessionTest, AfterShutdownOnlyLocalOperationsRun)
{
    LinkAsAdmin();
    ASSERT_EQ(m_session->Shutdown(), rc::Ok);
    EXPECT_EQ(m_session->Shutdown(), rc::SessionClosing);
    EXPECT_EQ(m_session->FetchQev(), rc::SessionClosing);
    OrnWideString reply;
    EXPECT_EQ(m_session->SendAlive(reply), rc::SessionClosing);
    OrnCriticalSectionLock holder;
    EXPECT_EQ(m_session->AcquireLock(holder), rc::SessionClosing);
    EXPECT_EQ(m_session->PublishLinkState(), rc::Ok);
    EXPECT_TRUE(Has(kL + "/linked/true"));
    EXPECT_EQ(m_session->DropAccount(), rc::Ok);
    EXPECT_TRUE(m_cloud.Requests().empty());
}

TEST_F(SessionTest, ConstructionNeedsItsDependencies)
{
    CQCloudSession withoutCore(m_loader, &m_applier, nullptr, &store, nullptr, &ops, &m_factory);
    EXPECT_EQ(withoutCore.Status(), rc::BadArgument);
    CQCloudSession withoutStore(m_loader, &m_applier, &m_core, nullptr, nullptr, &ops, &m_factory);
    EXPECT_EQ(withoutStore.Status(), rc::BadArgument);
    EXPECT_EQ(m_session->SetCallbackSink(nullptr), rc::BadArgument);
}

// A whole run with tokens set: no record of any logger holds one.
TEST_F(SessionTest, LogsNeverHoldTokens)
{
    LinkAsAdmin();
    ASSERT_EQ(m_session->FetchQev(), rc::Ok);
    m_cloud.Queue(401, "");
    (void)m_session->UpdateDevice();
    ASSERT_EQ(m_session->UnlinkDevice(), rc::Ok);
    std::size_t texts = 0;
    for (auto* logger : {&m_log, &m_httpLog}) {
        for (const auto& record : logger->Records()) {
            for (const auto& t : record.texts) {
                ++texts;
                for (const char16_t* secret : {u"admin-1", u"user-1", u"bear-secret"}) {
                    EXPECT_EQ(t.find(secret), std::u16string::npos) << std::string(t.begin(), t.end());
                }
            }
        }
    }
    EXPECT_GT(texts, 10u);
}

} // namespace
