// The application actions handler over a live document, a cloud session
// linked to the loopback test cloud, a recording message hub and a fake
// host endpoint. Patches are applied to the live document for real.
#pragma once

#include "cloud/actions/CQAppActionsHandler.h"
#include "tests/cloud/SessionTestBed.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/storage/StorageTestSupport.h"

#include <map>

// Deliveries succeed unless a result is scripted for the name.
class RecordingHub final : public IQMessageHub {
public:
    // Every method but Send answers Ok and records nothing, so a code scripted in results changes
    // the outcome of Send alone.
    OrnCode Register(OrnStringRefBase<char16_t>, const GUID*) override { return rc::Ok; }
    OrnCode Unregister(OrnStringRefBase<char16_t>) override { return rc::Ok; }
    OrnCode NotifyActionHandlers() override { return rc::Ok; }
    OrnCode WakeActionHandlers() override { return rc::Ok; }
    OrnCode Post(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return rc::Ok; }
    OrnCode Send(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override
    {
        // One lock covers both the recording and the lookup. The members are public, so a test
        // that touches sent or results while another thread may be in Send has to take it as well.
        std::lock_guard<std::mutex> guard(lock);
        const std::u16string n(name.Data(), name.Length());
        // Recorded before the scripted result is looked up, so a delivery that is made to fail
        // still shows up in sent.
        sent.push_back({n, std::u16string(text.Data(), text.Length())});
        const auto it = results.find(n);
        return it == results.end() ? rc::Ok : it->second;
    }
    OrnCode SendBlob(OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::Ok; }
    OrnCode Call(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>, IOrnString*, IOrnString*) override
    {
        return rc::Ok;
    }
    OrnCode NotifyInstaller() override { return rc::Ok; }

    std::mutex lock;
    std::vector<std::pair<std::u16string, std::u16string>> sent;
    std::map<std::u16string, OrnCode> results;
};

// Fixture that links the session first and then builds the handler on raw pointers to the
// endpoint, applier, store, hub, session and log. Those must outlive the handler, which is why
// TearDown drops it before the base class takes its own parts down.
class ActionsTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LinkAsAdmin();
        m_handler = std::make_unique<CQAppActionsHandler>(&m_endpoint, &m_applier, &store, &m_hub, m_session.get(),
                                                          &m_log, &CQAppActionsHandlerFactory::Instance());
        // A fatal failure here keeps the test body from running, so tests may use m_handler
        // without checking it. TearDown still runs.
        ASSERT_EQ(m_handler->ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        m_handler.reset();
        SessionTest::TearDown();
    }
    // Lists an application under qev/devices/local/apps.
    void InstallApp(const std::string& app)
    {
        // The id is both the node name and the last path segment: "app1" gives
        // qev/devices/local/apps/app1/id/app1.
        CQDataNode tree = Tree({"qev/devices/local/apps/" + app + "/id/" + app});
        CQDataNode result;
        ASSERT_TRUE(Applied(ops.Insert(tree, result, 0, false)));
    }
    // Makes actions pending for the application, as a refresh would.
    void MakePending(const char16_t* app, const char16_t* actions)
    {
        CQDataNode list;
        // The handler's own parser builds the list, so the patch carries what the handler makes of
        // the text, and a text it refuses ends the helper before anything is posted.
        ASSERT_EQ(m_handler->ParseActionsText(actions, list), rc::Ok);
        CQLocalStatePatchBuilder builder(nullptr);
        CQDataNode patch;
        ASSERT_EQ(builder.SetPendingActions(patch, app, list, false), rc::Ok);
        ASSERT_TRUE(Applied(m_applier.PostPatch(patch)));
    }
    // DataPartlyRejected passes too, so a true result doesn't prove that every node went in; a
    // test that depends on one should look in the document.
    static bool Applied(OrnCode r) { return OrnSucceeded(r) || r == rc::DataPartlyRejected; }
    // The action ids below a path of the document (the child keys).
    std::vector<std::string> Keys(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& path : Paths(Document())) {
            // The added slash keeps siblings with a longer name out. With the prefix "a/b", the
            // path "a/b/c" gives "c", "a/bc/d" doesn't match, and "a/b/c/d" is dropped below
            // because its rest still holds a slash.
            if (path.rfind(prefix + "/", 0) == 0) {
                const std::string rest = path.substr(prefix.size() + 1);
                if (rest.find('/') == std::string::npos) {
                    out.push_back(rest);
                }
            }
        }
        return out;
    }
    std::vector<CloudRequest> Routed(const std::string& route)
    {
        std::vector<CloudRequest> out;
        for (const auto& r : m_cloud.Requests()) {
            if (r.route == route) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::uint32_t State(const char16_t* app, const char16_t* action)
    {
        // In the reporter thread tests a result the cloud refused reads 3 here, and 4 after a
        // later pass has sent it.
        return m_handler->StateTable()->GetState(OrnWideStringRef::FromCString(app),
                                                 OrnWideStringRef::FromCString(action));
    }

    FakeHostEndpoint m_endpoint;
    RecordingHub m_hub;
    std::unique_ptr<CQAppActionsHandler> m_handler;
};
