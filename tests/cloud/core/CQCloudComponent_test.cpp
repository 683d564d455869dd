/*
 * Drives a cloud component through the interfaces it hands out and checks what arrives at the
 * other end: REST routes at a test cloud, calls at a scripted account backend, calls to recording
 * parts, log records and stored values. The table tests seed the store and the document first,
 * then make the component, clear the cloud's record and call an operation, so the routes they
 * compare belong to that operation. Fixture state outlives a row, so each row has to reset, or
 * knowingly build on, what the row before left. The last test leaves out one dependency at a time
 * and expects no component.
 */
#include "cloud/core/CQCloudComponent.h"

#include "tests/cloud/ComponentTestBed.h"

#include <gtest/gtest.h>


namespace {

using Strings = std::vector<std::string>;

// The administrator guard: one Windows user per administrator link.
TEST_F(CloudComponentTest, AdminGuardTable)
{
    // A null stored value means the key is absent before the call, and "<missing>" is what Stored
    // answers for an absent key afterwards. With alice stored and bob arriving, alice stays in the
    // store and one Logout goes out.
    const struct Case {
        const char* what;
        bool admin;
        const char16_t* stored; // nullptr: nothing stored
        const char16_t* user;
        const char16_t* storedAfter;
        bool logsOut;
    } cases[] = {
        {"not admin: nothing read or written", false, nullptr, u"alice", u"<missing>", false},
        {"admin, nothing stored: the user is stored", true, nullptr, u"alice", u"alice", false},
        {"admin, the same user again", true, u"alice", u"alice", u"alice", false},
        {"admin, another user", true, u"alice", u"bob", u"alice", true},
        {"admin, the same name in other letter case", true, u"alice", u"Alice", u"alice", true},
        {"admin, no interactive user", true, u"alice", u"", u"alice", false},
        {"admin, an empty stored value counts as nothing", true, u"", u"carol", u"carol", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old component and core must be gone before the store is reset: a session may store
        // its credentials as it goes, and those would otherwise turn up in the next row.
        ReleaseInterfacePtr(m_component);
        m_core.reset();
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // Each row holds the same tokens and differs in the document's administrator flag, so the
        // first row shows that the flag, not the tokens, switches the guard on.
        StoreLink(true);
        DocumentSays(true, c.admin);
        // Absent and empty are set up differently here, by dropping the key or by writing the
        // empty text, yet both must end with the arriving user stored.
        if (c.stored == nullptr) {
            Drop(u"lastWinUserAsAdmin");
        } else {
            Put(u"lastWinUserAsAdmin", c.stored);
        }
        MakeComponent();
        // Drops whatever making the component sent, so that a Logout found below was caused by the
        // user change.
        m_cloud.Clear();
        EXPECT_EQ(m_component->OnSessionUserChanged(c.user, false), rc::Ok);
        EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), c.storedAfter);
        const Strings routes = Routes();
        // Looks at Logout alone; a refresh that follows it does not matter here. For bob after
        // alice the count is 1, which matches logsOut.
        EXPECT_EQ(std::count(routes.begin(), routes.end(), "Logout") == 1, c.logsOut);
    }
}

// Start and Stop: upload trigger, core, publisher up; publisher, core,
// upload trigger down. Stop without Start touches nothing.
TEST_F(CloudComponentTest, StartAndStopOrder)
{
    MakeComponent();
    EXPECT_EQ(m_component->Stop(), rc::Ok);
    EXPECT_TRUE(PartsWith("publisher.").empty());
    EXPECT_TRUE(PartsWith("upload.").empty());

    ASSERT_EQ(m_component->Start(), rc::Ok);
    Strings calls = m_parts.Calls();
    // The parts write into one common record, so positions in it give the order across parts.
    // Checking the publisher against the end is enough: upload < core < publisher then proves that
    // the other two were found as well.
    const auto upload = std::find(calls.begin(), calls.end(), "upload.Start");
    const auto core = std::find(calls.begin(), calls.end(), "alive.Start");
    const auto publisher = std::find(calls.begin(), calls.end(), "publisher.Start");
    ASSERT_NE(publisher, calls.end());
    EXPECT_LT(upload, core);
    EXPECT_LT(core, publisher);

    EXPECT_EQ(m_component->Stop(), rc::Ok);
    // Assigning the new record invalidates the three iterators taken above, so the stop order
    // needs its own searches.
    calls = m_parts.Calls();
    const auto pubStop = std::find(calls.begin(), calls.end(), "publisher.Stop");
    const auto aliveStop = std::find(calls.begin(), calls.end(), "alive.Stop");
    const auto uploadStop = std::find(calls.begin(), calls.end(), "upload.Stop");
    ASSERT_NE(uploadStop, calls.end());
    EXPECT_LT(pubStop, aliveStop);
    EXPECT_LT(aliveStop, uploadStop);
    // A second Stop does nothing.
    const std::size_t n = m_parts.Calls().size();
    // The whole record must keep its length, so a second Stop may not reach a single recorded
    // part.
    EXPECT_EQ(m_component->Stop(), rc::Ok);
    EXPECT_EQ(m_parts.Calls().size(), n);
}

// A part that fails to start: the others are stopped again and the failure
// is returned.
TEST_F(CloudComponentTest, FailedStartStopsTheParts)
{
    // The publisher starts last, so when it fails the upload trigger and the core are already up
    // and both have to be taken down again. The failure is set before the component is made.
    m_components.publisherStart = rc::IoFailed;
    MakeComponent();
    EXPECT_EQ(m_component->Start(), rc::IoFailed);
    EXPECT_EQ(PartsWith("upload."), (Strings{"upload.Start", "upload.Stop"}));
    // The publisher gets its Stop even though its own Start failed, so a part's Stop has to cope
    // with a start that did not succeed.
    EXPECT_EQ(PartsWith("publisher."), (Strings{"publisher.Start", "publisher.Stop"}));
    EXPECT_EQ(m_parts.Count("alive.Stop"), 1);
}

// PostPatch hands the storage's answer back, 0xE001F630 included; the
// patch is applied as far as the storage applied it.
TEST_F(CloudComponentTest, PatchesGoToTheStorageAndItsAnswerComesBack)
{
    MakeComponent();
    IQPatchSink* sink = m_component->GetPatchSink();
    CQDataNode tree = Tree({"qev/devices/local/local_data/local_data/probe/yes"});
    EXPECT_EQ(sink->PostPatch(tree), rc::Ok);
    EXPECT_EQ(m_storage.lastSource, u"");
    // A partial rejection is not a plain failure: the caller must see this code unchanged, and the
    // path from the second patch must still be in the document afterwards.
    m_storage.answer = rc::DataPartlyRejected;
    CQDataNode second = Tree({"qev/devices/local/local_data/local_data/probe2/yes"});
    EXPECT_EQ(sink->PostPatchFrom(second, u"appX", nullptr), rc::DataPartlyRejected);
    EXPECT_EQ(m_storage.lastSource, u"appX");
    const Strings doc = Paths(Document());
    EXPECT_NE(std::find(doc.begin(), doc.end(), "qev/devices/local/local_data/local_data/probe2/yes"), doc.end());
}

// IQCloudApi converts the mode, the window state and the flags; the
// listeners reach their parts.
TEST_F(CloudComponentTest, ApiConversionsAndListeners)
{
    MakeComponent();
    IQCloudApi* api = m_component->GetServiceInterface();
    // The recorded digits are the two converted values. The first is 1 for state 1 and 0 for
    // states 0 and 2; the second is 1 for flags 1 and 3 and 0 for flags 0. So (0, 3) is recorded
    // as 01.
    EXPECT_EQ(api->SetMainWindowState(1, 1u), rc::Ok);
    EXPECT_EQ(api->SetMainWindowState(0, 3u), rc::Ok);
    EXPECT_EQ(api->SetMainWindowState(2, 0u), rc::Ok);
    EXPECT_EQ(PartsWith("publisher.SetMainWindowOpen"),
              (Strings{"publisher.SetMainWindowOpen(11)", "publisher.SetMainWindowOpen(01)",
                       "publisher.SetMainWindowOpen(00)"}));
    EXPECT_EQ(m_component->GetDeviceRecordListener()->OnDeviceRecordChanged(), rc::Ok);
    EXPECT_EQ(m_parts.Count("upload.Kick"), 1);
    EXPECT_EQ(m_component->GetAppActionsTrigger()->TriggerAppActions(OrnWideStringRef::FromCString(u"app")),
              rc::Ok);
    EXPECT_EQ(m_parts.Count("actions.ProcessPendingActions"), 1);
    // The third argument is the invitation's kind; 1 is refused, while platform 1 and type 2 are
    // accepted elsewhere with kind 0.
    EXPECT_EQ(api->InviteDevice(1, 2, 1, u"b", u"de"), rc::BadArgument);

    // Mode 1 registers, anything else logs in (without a worker both end in
    // the shortened wait).
    m_component->GetCoreForTesting()->SetLoginWaitForTesting(50);
    // Lets the account server accept the request. The call still ends in TimeOut, because nothing
    // here synchronises and so ends the wait.
    Backend().Push({0});
    EXPECT_EQ(api->LoginOrRegister(u"ann", u"pw", u"third", 1), rc::TimeOut);
    Backend().Push({0});
    EXPECT_EQ(api->LoginOrRegister(u"ann", u"pw", u"third", 7), rc::TimeOut);
    EXPECT_EQ(Backend().Calls(), (Strings{"signup:ann:third", "signin:ann"}));
}

// The twenty operations of IQCloudApi against the test cloud, in slot
// order: what each sends (log-ins without a worker end in the shortened
// wait after the framework call; the three that leave the account run on a
// freshly linked component each).
TEST_F(CloudComponentTest, TwentyApiOperationsAgainstTheCloud)
{
    using Op = std::function<OrnCode(IQCloudApi&)>;
    // The order of the rows matters, as rows without the fresh flag share one component. The first
    // refresh hands over the token because the framework is not logged in yet; after the sign-up
    // in row 4 the invitation causes no framework call.
    const struct Case {
        const char* what;
        Op op;
        OrnCode result;
        Strings routes;
        Strings framework; // calls that reach the account server
        bool fresh;        // on a newly linked component
    } cases[] = {
        // The framework is not logged in yet: the refresh hands it the token.
        {"1 RequestRefresh", [](IQCloudApi& a) { return a.RequestRefresh(); }, rc::Ok, {"GetQev"},
         {"redeem:admin-1"}, false},
        {"2 Login", [](IQCloudApi& a) { return a.Login(u"ann", u"pw"); }, rc::TimeOut, {}, {"signin:ann"}, false},
        {"4 LoginOrRegister (register)", [](IQCloudApi& a) { return a.LoginOrRegister(u"ann", u"pw", u"t", 1); },
         rc::TimeOut, {}, {"signup:ann:t"}, false},
        // Registered is logged in: nothing is handed over.
        {"7 InviteDevice", [](IQCloudApi& a) { return a.InviteDevice(2, 1, 0, u"bob", u"en"); }, rc::Ok,
         {"InviteDevice", "GetQev"}, {}, false},
        {"8 LoginWithToken", [](IQCloudApi& a) { return a.LoginWithToken(u"tok"); }, rc::TimeOut, {},
         {"redeem:tok"}, false},
        {"9 ActivateDevice", [](IQCloudApi& a) { return a.ActivateDevice(1, u"other-1", u"lap"); }, rc::Ok,
         {"ActivateDevice", "GetQev"}, {}, false},
        {"10 RemoveDevice", [](IQCloudApi& a) { return a.RemoveDevice(u"other-1"); }, rc::Ok,
         {"RemoveDevice", "GetQev"}, {}, false},
        {"11 DeleteDevice (another)", [](IQCloudApi& a) { return a.DeleteDevice(u"other-1"); }, rc::Ok,
         {"DeleteDevice", "GetQev"}, {}, false},
        {"12 CancelInvitation", [](IQCloudApi& a) { return a.CancelInvitation(u"inv-1"); }, rc::Ok,
         {"CancelInvitation", "GetQev"}, {}, false},
        {"13 ResendInvitation", [](IQCloudApi& a) { return a.ResendInvitation(u"inv-1", u"bob"); }, rc::Ok,
         {"ResendInvitation", "GetQev"}, {}, false},
        {"14 UpdateSharedData", [](IQCloudApi& a) { return a.UpdateSharedData(u"other-1", u"{}"); }, rc::Ok,
         {"UpdateSharedData", "GetQev"}, {}, false},
        {"15 SetMainWindowState", [](IQCloudApi& a) { return a.SetMainWindowState(1, 0u); }, rc::Ok, {}, {}, false},
        {"16-20 application actions go to their handler",
         [](IQCloudApi& a) {
             // Each call is skipped once one has failed, so the first failure becomes the row's
             // result. All five must run for the count after the loop to come out.
             OrnCode r = a.CreateAppAction(u"d", u"a", u"[]");
             r = OrnFailed(r) ? r : a.CancelAppActions(u"d", u"a", u"[]");
             r = OrnFailed(r) ? r : a.RemoveAppActions(u"d", u"a", u"[]");
             r = OrnFailed(r) ? r : a.StartAppActions(u"a", u"[]", nullptr);
             return OrnFailed(r) ? r : a.ReportAppActionResults(u"a", u"[]", nullptr);
         },
         rc::Ok, {}, {}, false},
        {"3 Logout", [](IQCloudApi& a) { return a.Logout(); }, rc::Ok, {"Logout", "GetQev"}, {}, true},
        {"5 UnlinkDevice", [](IQCloudApi& a) { return a.UnlinkDevice(); }, rc::Ok, {"UnlinkDevice"}, {"signout"},
         true},
        {"6 ResetAccount", [](IQCloudApi& a) { return a.ResetAccount(); }, rc::Ok, {"Logout", "UnlinkDevice"},
         {"signout"}, true},
    };
    StoreLink(true);
    MakeComponent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fresh rows log out or unlink and so use up the link. Each needs its tokens stored
        // again and the framework back in state 1 before a new component is made.
        if (c.fresh) {
            ReleaseInterfacePtr(m_component);
            StoreLink(true);
            if (m_account->State() != 1) {
                EnterLoginState(1);
            }
            MakeComponent();
        }
        // Set in each row, not once before the loop, because a fresh component does not have the
        // shortened wait of the one it replaces.
        m_component->GetCoreForTesting()->SetLoginWaitForTesting(20);
        // Both records are emptied after the set-up, since entering a login state and making a
        // component may leave traffic that is not the row's own.
        m_cloud.Clear();
        Backend().ClearCalls();
        EXPECT_EQ(c.op(*m_component->GetServiceInterface()), c.result);
        EXPECT_EQ(Routes(), c.routes);
        EXPECT_EQ(Backend().Calls(), c.framework);
    }
    // ProcessPendingActions is taken off because other operations can cause it too; what is left
    // are the five calls of row 16-20. The second list is a subset of the first, so the unsigned
    // difference cannot wrap.
    EXPECT_EQ(PartsWith("actions.").size() - PartsWith("actions.ProcessPendingActions").size(), 5u);
    // The parts' record runs over the whole table, so this also shows that no other row reported a
    // window state. State 1 with flags 0 gives 10.
    EXPECT_EQ(PartsWith("publisher.SetMainWindowOpen"), Strings{"publisher.SetMainWindowOpen(10)"});
}

// Passwords and tokens handed to the cloud API never reach a log record of
// the component, the core, the session or the account client; names do.
TEST_F(CloudComponentTest, NoPasswordOrTokenIsLogged)
{
    MakeComponent();
    m_component->GetCoreForTesting()->SetLoginWaitForTesting(20);
    IQCloudApi* api = m_component->GetServiceInterface();
    // Besides the success code the backend hands out a credential, so the log is searched for
    // secrets that come in from the server as well as for those passed by the caller.
    Backend().Push({0, u"cred-secret-1"});
    (void)api->Login(u"visible-name", u"pass-secret-2");
    Backend().Push({0, u"cred-secret-3"});
    (void)api->LoginOrRegister(u"visible-name", u"pass-secret-4", u"third", 1);
    Backend().Push({0, u"cred-secret-5"});
    (void)api->LoginWithToken(u"token-secret-6");
    // Without this flag the test would pass on an empty log. Seeing the name proves that the
    // log-in calls were recorded at all.
    bool nameSeen = false;
    // Every secret above contains the same word, so one search covers all six, and the number at
    // its end tells in a failure message which one got out.
    for (const auto& r : m_log.Records()) {
        for (const std::u16string& t : r.texts) {
            EXPECT_EQ(t.find(u"secret"), std::u16string::npos) << std::string(t.begin(), t.end());
            nameSeen = nameSeen || t == u"visible-name";
        }
    }
    EXPECT_TRUE(nameSeen);
}

// Missing record fields are refused with 0xE0010002.
TEST_F(CloudComponentTest, MissingRecordFieldsAreRefused)
{
    // The hub and the host context merely have to be non-null here, so they point at a dummy. The
    // initialisers go by position and must follow the order of the record's fields.
    const CQCloudComponentDeps full{&m_storage, reinterpret_cast<IQMessageHub*>(&m_dummy), &m_user, m_loader,
                                    reinterpret_cast<IQHostContext*>(&m_dummy), m_endpoint.Get(), &m_events};
    // The bound equals the number of fields, with the default branch taking number 6. A new
    // required field needs a case of its own and a higher bound.
    for (int missing = 0; missing < 7; ++missing) {
        CQCloudComponentDeps deps = full;
        switch (missing) {
        case 0: deps.dataStorage = nullptr; break;
        case 1: deps.hubService = nullptr; break;
        case 2: deps.userQuery = nullptr; break;
        case 3: deps.componentLoader = nullptr; break;
        case 4: deps.hostContext = nullptr; break;
        case 5: deps.endpoint = nullptr; break;
        default: deps.campaignEvents = nullptr; break;
        }
        // Starts as null so that the check below can show that a refused creation hands out no
        // object, which the caller would otherwise have to release.
        CQCloudComponent* component = nullptr;
        EXPECT_EQ(CQCreateComponent<CQCloudComponent>(&component, deps, &m_log, &m_components), rc::BadArgument)
            << missing;
        EXPECT_EQ(component, nullptr);
    }
}

} // namespace
