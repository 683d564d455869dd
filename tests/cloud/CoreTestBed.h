// The cloud core over a live document, a scratch machine, the loopback test
// cloud and the framework base module with a scripted account server. The
// session is real; the parts that only record (alive notices, connection
// state, application actions) are fakes that log their calls.
#pragma once

#include "base/strings/OrnWideStringOutput.h"
#include "cloud/core/CQCloudCore.h"
#include "storage/StorageCodes.h"
#include "tests/cloud/AccountTestBed.h"
#include "tests/cloud/SessionTestBed.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/storage/StorageTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// The calls made on the fake parts, in order ("alive.Start", ...).
class PartLog {
public:
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can walk it while further calls are being
    // logged.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // Compares whole entries, arguments included: after CreateAction with d1, a1 and j1, counting
    // "actions.CreateAction(d1,a1,j1)" gives 1, while "actions.CreateAction" alone gives 0.
    int Count(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// Does no alive work: each call adds its name to the shared log and then, through the comma
// operator, returns rc::Ok. The log is held by reference and has to outlive this object.
class FakeAlive final : public IQAliveNotifier {
public:
    explicit FakeAlive(PartLog& log) : m_log(log) {}
    OrnCode RetryIfFailed() override { return m_log.Add("alive.RetryIfFailed"), rc::Ok; }
    OrnCode SendNow() override { return m_log.Add("alive.SendNow"), rc::Ok; }
    OrnCode Start() override { return m_log.Add("alive.Start"), rc::Ok; }
    OrnCode Stop() override { return m_log.Add("alive.Stop"), rc::Ok; }
    OrnCode ClearSchedule() override { return m_log.Add("alive.ClearSchedule"), rc::Ok; }

private:
    PartLog& m_log;
};

class FakeReporter final : public IQConnectionStateReporter {
public:
    explicit FakeReporter(PartLog& log) : m_log(log) {}
    OrnCode Start() override { return m_log.Add("reporter.Start"), rc::Ok; }
    OrnCode Stop() override { return m_log.Add("reporter.Stop"), rc::Ok; }
    // Hands the caller's result back unchanged, so a failed exchange stays failed with the fake in
    // place. It logs nothing, which keeps the part log to start, stop and account events.
    OrnCode OnCallResult(OrnCode result) override { return result; }
    void OnAccountCleared() override { m_log.Add("reporter.OnAccountCleared"); }
    OrnCode FinishStop() override { return m_log.Add("reporter.FinishStop"), rc::Ok; }

private:
    PartLog& m_log;
};

class FakeActions final : public IQAppActionsHandler {
public:
    explicit FakeActions(PartLog& log) : m_log(log) {}
    OrnCode Subscribe() override { return m_log.Add("actions.Subscribe"), rc::Ok; }
    OrnCode Unsubscribe() override { return m_log.Add("actions.Unsubscribe"), rc::Ok; }
    OrnCode ProcessPendingActions() override { return m_log.Add("actions.ProcessPendingActions"), rc::Ok; }
    OrnCode SendFinishedResults() override { return m_log.Add("actions.SendFinishedResults"), rc::Ok; }
    OrnCode CreateAction(const char16_t* d, const char16_t* a, const char16_t* j) override
    {
        return Record("actions.CreateAction", d, a, j);
    }
    OrnCode CancelActions(const char16_t* d, const char16_t* a, const char16_t* j) override
    {
        return Record("actions.CancelActions", d, a, j);
    }
    OrnCode RemoveActions(const char16_t* d, const char16_t* a, const char16_t* j) override
    {
        return Record("actions.RemoveActions", d, a, j);
    }
    // The stream is neither read nor logged. The third slot is passed as empty text, so the entry
    // for f1 and s1 is "actions.StartActions(f1,s1,)".
    OrnCode StartActions(const char16_t* f, const char16_t* s, IOrnStream*) override
    {
        return Record("actions.StartActions", f, s, u"");
    }
    OrnCode ReportResults(const char16_t* f, const char16_t* s, IOrnStream*) override
    {
        return Record("actions.ReportResults", f, s, u"");
    }

private:
    OrnCode Record(const char* op, const char16_t* a, const char16_t* b, const char16_t* c)
    {
        // Builds a view from a bare pointer, so each argument must be non-null and
        // zero-terminated. Each UTF-16 unit is narrowed to one char, which is enough for ASCII
        // text such as test ids.
        auto n = [](const char16_t* t) {
            const std::u16string_view v(t);
            return std::string(v.begin(), v.end());
        };
        m_log.Add(std::string(op) + "(" + n(a) + "," + n(b) + "," + n(c) + ")");
        return rc::Ok;
    }
    PartLog& m_log;
};

// The lock is public because the user and the remote flag are too: a test that changes either
// while a core is running has to hold it, as both query methods do.
class FakeUserQuery final : public IQSessionUserInfo {
public:
    OrnCode GetUser(OrnWideString& out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        return out.AssignRange(user.data(), user.data() + user.size());
    }
    bool IsRemoteSession() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return remote;
    }
    std::mutex lock;
    std::u16string user = u"alice";
    bool remote = false;
};

// Applies patches to the live document and remembers every value written
// to "login_in_progress".
class CorePatchSink final : public IQPatchSink {
public:
    explicit CorePatchSink(CQStorageOperations& ops) : m_ops(ops) {}
    // Progress values are picked out before the patch is inserted, so a value is remembered even
    // when the insert fails; the caller gets the insert's status.
    OrnCode PostPatch(CQDataNode& tree) override
    {
        for (const std::string& path : Paths(tree)) {
            const std::string key = "login_in_progress/";
            const auto at = path.find(key);
            // Takes only a path in which the text after the key is the last segment, meaning the
            // value itself. "x/login_in_progress/true" records "true";
            // "x/login_in_progress/y/true" has a further slash and is passed over.
            if (at != std::string::npos && path.find('/', at + key.size()) == std::string::npos) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_progress.push_back(path.substr(at + key.size()));
            }
        }
        CQDataNode result;
        return m_ops.Insert(tree, result, 0, false);
    }
    OrnCode PostPatchFrom(CQDataNode& tree, const char16_t*, IOrnStream*) override { return PostPatch(tree); }
    std::vector<std::string> Progress()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_progress;
    }

private:
    CQStorageOperations& m_ops;
    std::mutex m_lock;
    std::vector<std::string> m_progress;
};

// Passes every record on to a capturing logger and lets a test wait until
// one holds a text.
class WatchedLogger final : public OrnLogger {
public:
    explicit WatchedLogger(CapturingLogger& inner) : OrnLogger(kOrnLogLevelTrace, 0), m_inner(inner) {}
    FwCode Log(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
               std::uint32_t build, std::uint32_t revision, std::int32_t c3, std::int32_t c1,
               const OrnLogArg* args) override
    {
        // The record goes to the inner logger before waiters are woken; the other way round, a
        // waiter could look, find nothing and go back to sleep.
        const FwCode code = m_inner.Log(level, extra, fileId, line, build, revision, c3, c1, args);
        Changed();
        return code;
    }
    FwCode LogEx(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
                 std::uint32_t build, const char16_t* revision, std::int32_t c3, std::int32_t c1,
                 const OrnLogArg* args) override
    {
        const FwCode code = m_inner.LogEx(level, extra, fileId, line, build, revision, c3, c1, args);
        Changed();
        return code;
    }
    // Matches one whole text of a record, not a part of it. The condition is tested before the
    // first sleep, so a text logged earlier returns true at once; false means that the limit
    // passed without a match.
    bool WaitForText(const std::u16string& text, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] {
            for (const CapturingLogger::Record& r : m_inner.Records()) {
                if (std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end()) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Takes the lock although it changes no data here. A waiter holds it from its scan until it
    // sleeps, so a record that arrives in between cannot signal too early and be missed.
    void Changed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changed.notify_all();
    }
    CapturingLogger& m_inner;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

class TestCoreFactory final : public CQCloudCoreFactory {
public:
    TestCoreFactory(PartLog& log, TestSessionFactory& sessions) : m_log(log), m_sessions(sessions) {}
    OrnCode CreateSession(CQComponentLoader* loader, IQPatchSink* sink, IQAccountDropListener* core,
                          CQDocStore* store, OrnLogger* logger, CQStorageOperations* ops,
                          std::unique_ptr<CQCloudSession>& out) override
    {
        out = std::make_unique<CQCloudSession>(loader, sink, core, store, logger, ops, &m_sessions);
        return out->Status();
    }
    OrnCode CreateAliveNotifier(CQCloudSession*, std::unique_ptr<IQAliveNotifier>& out) override
    {
        out = std::make_unique<FakeAlive>(m_log);
        return rc::Ok;
    }
    OrnCode CreateConnectionStateReporter(IQAliveNotifier*, IQAppActionsHandler*, IQPatchSink*, CQDocStore*,
                                          OrnLogger*, IQHostContext*,
                                          std::unique_ptr<IQConnectionStateReporter>& out) override
    {
        out = std::make_unique<FakeReporter>(m_log);
        return rc::Ok;
    }
    OrnCode CreateAppActionsHandler(IQHostMessageEndpoint*, IQPatchSink*, CQDocStore*, IQMessageHub*,
                                    CQCloudSession*, OrnLogger*, std::unique_ptr<IQAppActionsHandler>& out) override
    {
        // Read when the core asks for the handler, so noActions has to be set before then. The
        // caller gets NotImplemented and an out pointer left as it was.
        if (noActions) {
            return rc::NotImplemented;
        }
        out = std::make_unique<FakeActions>(m_log);
        return rc::Ok;
    }
    bool noActions = false;

private:
    PartLog& m_log;
    TestSessionFactory& m_sessions;
};

class CloudCoreTest : public StorageOperationsTest {
protected:
    // The server has to run before its URL is stored, and the loader has to exist before the
    // account is built on it. No core is made here, so a test can first prepare the stored link
    // and then call MakeCore.
    void SetUp() override
    {
        StorageOperationsTest::SetUp();
        ASSERT_TRUE(m_cloud.Start());
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_account = std::make_unique<FrameworkAccount>(m_loader);
        CQConfigStorage config(nullptr);
        const std::u16string url = m_cloud.BaseUrl();
        ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(u"CCUrl"), {url.data(), url.size()}), rc::Ok);
        m_sessions.httpLogger = &m_httpLog;
    }
    // The core goes first because it was given pointers to the loader and the other parts, then
    // the account, and the loader last. The null check covers a SetUp that stopped before the
    // loader was made, since googletest runs TearDown even then.
    void TearDown() override
    {
        m_core.reset();
        m_account.reset();
        if (m_loader != nullptr) {
            m_loader->Release();
        }
    }
    // Destroys the old core before building the new one, so the two do not overlap on the same
    // document. A second call thus acts as a restart over the stored values and the document as
    // they stand.
    void MakeCore()
    {
        m_core.reset();
        // Filled by position, so the entries must stay in the order in which CQCloudCoreDeps
        // declares its members. The logger is the watched one, which lets a test use WaitForText
        // on the core's records.
        const CQCloudCoreDeps deps{m_endpoint.Get(), nullptr, m_loader, &m_sink,  &store,
                                   &m_coreLog,       &ops,    &m_user,  &m_config};
        m_core = std::make_unique<CQCloudCore>(deps, nullptr, &m_factory);
        ASSERT_EQ(m_core->Status(), rc::Ok);
    }
    // Stores the credentials of a linked device (the session reads them when
    // it is made); withAdmin adds the administrator token.
    void StoreLink(bool withAdmin)
    {
        Put(u"CCQevId", u"acct-1");
        Put(u"CCDeviceId", u"dev-1");
        Put(u"CCUserToken", u"user-1");
        // The session stores a token it does not hold as an empty text.
        Put(u"CCAdminToken", withAdmin ? u"admin-1" : u"");
    }
    // No stored link at all.
    void DropLink()
    {
        for (const char16_t* name : {u"CCQevId", u"CCDeviceId", u"CCUserToken", u"CCAdminToken"}) {
            Drop(name);
        }
    }
    // A value that was not there counts as success, so DropLink works on a machine that never had
    // a link and can be repeated.
    void Drop(const char16_t* name)
    {
        CQConfigStorage config(nullptr);
        EXPECT_THAT(config.DeleteString(OrnWideStringRef::FromCString(name)), ::testing::AnyOf(rc::Ok, storagerc::ValueNotFound));
    }
    void Put(const char16_t* name, const std::u16string& value)
    {
        CQConfigStorage config(nullptr);
        ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(name), {value.data(), value.size()}), rc::Ok);
    }
    std::u16string Stored(const char16_t* name)
    {
        CQConfigStorage config(nullptr);
        OrnWideString value;
        OrnWideStringOutput out(value);
        if (OrnFailed(config.GetString(OrnWideStringRef::FromCString(name), out))) {
            return u"<missing>";
        }
        return std::u16string(value.Data(), value.Length());
    }
    // Writes the local device's "linked" and "admin" values into the
    // document as the session would.
    void DocumentSays(bool linked, bool admin)
    {
        // The last path segment is the value: DocumentSays(true, false) makes one path ending in
        // "linked/true" and one ending in "admin/false". The tree goes straight to ops and not
        // through m_sink, so Progress() gains nothing from it.
        CQDataNode tree = Tree({std::string("qev/devices/local/local_data/local_data/linked/") +
                                    (linked ? "true" : "false"),
                                std::string("qev/devices/local/local_data/local_data/admin/") +
                                    (admin ? "true" : "false")});
        CQDataNode result;
        ASSERT_EQ(ops.Insert(tree, result, 0, false), rc::Ok);
    }
    std::vector<std::string> Routes()
    {
        std::vector<std::string> out;
        for (const CloudRequest& r : m_cloud.Requests()) {
            out.push_back(r.route);
        }
        return out;
    }
    ScriptedAccountBackend& Backend() { return *m_account->backend; }
    // Puts the framework account service into a login state through its
    // back end (0 logged in, 1 registered, 2 invited).
    void EnterLoginState(std::uint32_t state)
    {
        // Each branch queues the back end's answer before the call that needs it. A state outside
        // the three queues nothing and passes only if the account is already in it.
        if (state == ornbase::kLoginStateLoggedIn) {
            Backend().Push({0, u"cred-1", false});
            ASSERT_EQ(m_account->service->Login(u"ann", u"pw", 1000), 0);
        } else if (state == ornbase::kLoginStateRegistered) {
            Backend().Push({0, u"cred-1", false});
            ASSERT_EQ(m_account->service->Register(u"ann", u"pw", u"x", 1000), 0);
        } else if (state == 2) {
            Backend().Push({0, u"invite-1", true});
            ASSERT_EQ(m_account->service->LoginWithToken(u"inv", 1000), 0);
        }
        // Checks that the scripted login took effect; the back end's calls are then cleared so
        // that a test sees only those made afterwards.
        ASSERT_EQ(m_account->State(), state);
        Backend().ClearCalls();
    }

    // The order of these members matters: they are destroyed in reverse, so a part that others
    // point to is declared before them, as with m_log before m_coreLog, and m_parts and m_sessions
    // before m_factory.
    CloudMachine m_machine;
    TestCloud m_cloud;
    CapturingLogger m_log{kOrnLogLevelTrace};
    WatchedLogger m_coreLog{m_log}; // the core's: its records go to m_log
    CapturingLogger m_httpLog{kOrnLogLevelTrace};
    CQComponentLoader* m_loader = nullptr;
    std::unique_ptr<FrameworkAccount> m_account;
    OrnPtr<FakeHostEndpoint> m_endpoint = OrnPtr<FakeHostEndpoint>::Adopt(new FakeHostEndpoint());
    CorePatchSink m_sink{ops};
    FakeUserQuery m_user;
    CQConfigStorage m_config{nullptr};
    PartLog m_parts;
    TestSessionFactory m_sessions;
    TestCoreFactory m_factory{m_parts, m_sessions};
    std::unique_ptr<CQCloudCore> m_core;
};
