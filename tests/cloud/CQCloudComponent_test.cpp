/*
 * Drives the cloud component through its public interfaces and checks what reaches its parts, the
 * storage, the cloud and the account back end. The publisher and upload trigger are fakes that
 * write to one shared call log, m_parts, from which the tests read both counts and order. Each
 * test sets up the stored values, the document and the scripted results first and calls
 * MakeComponent afterwards, because the parts are created, and some scripts copied, at that point.
 * The last test skips the fixture's component and tries to create its own from incomplete
 * dependencies.
 */
#include "cloud/CQCloudComponent.h"

#include "tests/cloud/ComponentTestBed.h"

#include <gtest/gtest.h>


namespace {

using Strings = std::vector<std::string>;

// The administrator guard: one Windows user per administrator link.
TEST_F(CloudComponentTest, AdminGuardTable)
{
    // Each row gives the state before the call and what must be left after it. With "alice" stored
    // and "bob" arriving, the stored name stays "alice" and a Logout goes to the cloud. "Alice" is
    // treated like "bob", so the comparison is case-sensitive. An empty user neither replaces the
    // stored name nor logs out.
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
        // The previous row's component and core go before the document is reset beneath them, and
        // the new component is made only when link, document and stored name are in place.
        ReleaseInterfacePtr(m_component);
        m_core.reset();
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        StoreLink(true);
        DocumentSays(true, c.admin);
        // Drop and an empty Put are separate cases: the first leaves no value at all, which reads
        // back as "<missing>", while the last row stores an empty one.
        if (c.stored == nullptr) {
            Drop(u"lastWinUserAsAdmin");
        } else {
            Put(u"lastWinUserAsAdmin", c.stored);
        }
        MakeComponent();
        // Forgets requests made up to now, so that the routes read below come from the user change
        // alone.
        m_cloud.Clear();
        EXPECT_EQ(m_component->OnSessionUserChanged(c.user, false), rc::Ok);
        EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), c.storedAfter);
        const Strings routes = Routes();
        EXPECT_EQ(std::count(routes.begin(), routes.end(), "Logout") == 1, c.logsOut);
    }
}

// Start and Stop: upload trigger, core, publisher up; publisher, core,
// upload trigger down. Stop without Start touches nothing.
TEST_F(CloudComponentTest, StartAndStopOrder)
{
    MakeComponent();
    // Stop must succeed on a component that was never started, and the log must show that neither
    // fake was called.
    EXPECT_EQ(m_component->Stop(), rc::Ok);
    EXPECT_TRUE(PartsWith("publisher.").empty());
    EXPECT_TRUE(PartsWith("upload.").empty());

    ASSERT_EQ(m_component->Start(), rc::Ok);
    Strings calls = m_parts.Calls();
    const auto upload = std::find(calls.begin(), calls.end(), "upload.Start");
    const auto core = std::find(calls.begin(), calls.end(), "alive.Start");
    const auto publisher = std::find(calls.begin(), calls.end(), "publisher.Start");
    // Checking the last part is enough. A missing entry would be end(), and the two comparisons
    // below can hold only if core and upload were found before the publisher.
    ASSERT_NE(publisher, calls.end());
    EXPECT_LT(upload, core);
    EXPECT_LT(core, publisher);

    EXPECT_EQ(m_component->Stop(), rc::Ok);
    // Takes a fresh copy of the log, which invalidates the iterators from the start half. The
    // start entries are still in it, so the stops are found by their full names.
    calls = m_parts.Calls();
    const auto pubStop = std::find(calls.begin(), calls.end(), "publisher.Stop");
    const auto aliveStop = std::find(calls.begin(), calls.end(), "alive.Stop");
    const auto uploadStop = std::find(calls.begin(), calls.end(), "upload.Stop");
    // The same chain as for the start, now anchored on the upload trigger because it stops last.
    ASSERT_NE(uploadStop, calls.end());
    EXPECT_LT(pubStop, aliveStop);
    EXPECT_LT(aliveStop, uploadStop);
    // A second Stop does nothing.
    const std::size_t n = m_parts.Calls().size();
    // Comparing the length of the whole log catches a repeated call to any logging part, not just
    // to the three looked up above.
    EXPECT_EQ(m_component->Stop(), rc::Ok);
    EXPECT_EQ(m_parts.Calls().size(), n);
}

// A part that fails to start: the others are stopped again and the failure
// is returned.
TEST_F(CloudComponentTest, FailedStartStopsTheParts)
{
    // Has to be set before MakeComponent, since the factory copies it into the fake publisher on
    // creation.
    m_components.publisherStart = rc::IoFailed;
    MakeComponent();
    EXPECT_EQ(m_component->Start(), rc::IoFailed);
    EXPECT_EQ(PartsWith("upload."), (Strings{"upload.Start", "upload.Stop"}));
    // The publisher gets a Stop although its own Start failed, so a part's Stop has to cope with a
    // start that didn't succeed.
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
    // The fake inserts the tree first and gives this answer only if the insert didn't fail. That
    // is why probe2 is expected in the document below despite the code returned.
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
    EXPECT_EQ(api->SetMainWindowState(1, 1u), rc::Ok);
    EXPECT_EQ(api->SetMainWindowState(0, 3u), rc::Ok);
    EXPECT_EQ(api->SetMainWindowState(2, 0u), rc::Ok);
    // The first digit is open, the second refresh. Only state 1 counts as open, 0 and 2 don't;
    // flags 1 and 3 ask for a refresh, 0 doesn't.
    EXPECT_EQ(PartsWith("publisher.SetMainWindowOpen"),
              (Strings{"publisher.SetMainWindowOpen(11)", "publisher.SetMainWindowOpen(01)",
                       "publisher.SetMainWindowOpen(00)"}));
    EXPECT_EQ(m_component->GetDeviceRecordListener()->OnDeviceRecordChanged(), rc::Ok);
    EXPECT_EQ(m_parts.Count("upload.Kick"), 1);
    EXPECT_EQ(m_component->GetAppActionsTrigger()->TriggerAppActions(OrnWideStringRef::FromCString(u"app")),
              rc::Ok);
    EXPECT_EQ(m_parts.Count("actions.ProcessPendingActions"), 1);
    EXPECT_EQ(api->InviteDevice(1, 2, 1, u"b", u"de"), rc::BadArgument);

    // Mode 1 registers, anything else logs in (without a worker both end in
    // the shortened wait).
    m_component->GetCoreForTesting()->SetLoginWaitForTesting(50);
    Backend().Push({0});
    EXPECT_EQ(api->LoginOrRegister(u"ann", u"pw", u"third", 1), rc::TimeOut);
    Backend().Push({0});
    EXPECT_EQ(api->LoginOrRegister(u"ann", u"pw", u"third", 7), rc::TimeOut);
    // Both calls time out, yet the back end was reached each time. The third string is passed on
    // for the sign-up only; mode 7 drops it.
    EXPECT_EQ(Backend().Calls(), (Strings{"signup:ann:third", "signin:ann"}));
}

// Missing record fields are refused with 0xE0010002.
TEST_F(CloudComponentTest, MissingRecordFieldsAreRefused)
{
    // The casts of m_dummy only supply non-null pointers; nothing may be called through them.
    const CQCloudComponentDeps full{&m_storage, reinterpret_cast<IQMessageHub*>(&m_dummy), &m_user, m_loader,
                                    reinterpret_cast<IQHostContext*>(&m_dummy), m_endpoint.Get(), &m_events};
    // One round per field, with the default case taking the seventh. A field added to the record
    // needs a higher bound and a case of its own.
    for (int missing = 0; missing < 7; ++missing) {
        // A fresh copy each round keeps exactly one field null, so the refusal can be put down to
        // that field.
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
        CQCloudComponent* component = nullptr;
        EXPECT_EQ(CQCreateComponent<CQCloudComponent>(&component, deps, &m_log, &m_components), rc::BadArgument)
            << missing;
        // The output must stay null on refusal, which also means there is nothing to release here.
        EXPECT_EQ(component, nullptr);
    }
}

} // namespace
