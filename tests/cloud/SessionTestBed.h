// A cloud session over a live document, a scratch machine and the loopback
// test cloud, with recording fakes for the parts the cloud core would give
// it. Patches are applied to the live document for real.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "cloud/session/CQCloudSession.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

class RecordingApplier final : public IQPatchSink {
public:
    explicit RecordingApplier(CQStorageOperations& ops) : m_ops(ops) {}
    OrnCode PostPatch(CQDataNode& tree) override
    {
        // Counted before the insert, so the number covers patches that the document refuses as
        // well.
        ++patches;
        CQDataNode result;
        return m_ops.Insert(tree, result, 0, false);
    }
    OrnCode PostPatchFrom(CQDataNode& tree, const char16_t*, IOrnStream*) override { return PostPatch(tree); }
    std::atomic<int> patches{0};

private:
    CQStorageOperations& m_ops;
};

class RecordingCore final : public IQAccountDropListener {
public:
    OrnCode OnAccountDropped() override
    {
        ++dropped;
        return rc::Ok;
    }
    std::atomic<int> dropped{0};
};

class RecordingSink final : public IQCloudCallbackSink {
public:
    OrnCode Start() override
    {
        ++starts;
        return rc::Ok;
    }
    OrnCode Stop() override
    {
        ++stops;
        return rc::Ok;
    }
    OrnCode OnCallResult(OrnCode result) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            results.push_back(result);
        }
        // Called after the inner block has released the lock, so the hook can take it to read
        // results; std::mutex is not recursive, and holding it here would block such a hook for
        // ever.
        if (onCallResult) {
            onCallResult();
        }
        return result;
    }
    void OnAccountCleared() override { ++cleared; }
    OrnCode FinishStop() override
    {
        ++finishes;
        return rc::Ok;
    }
    std::atomic<int> starts{0}, stops{0}, cleared{0}, finishes{0};
    std::mutex lock;
    std::vector<OrnCode> results;
    // Runs inside every exchange's session call, after the exchange (set
    // and cleared while no call runs).
    std::function<void()> onCallResult;
};

class RecordingListener final : public IQIdentityListener {
public:
    // Copies both texts, so they stay readable after the call, and neither pointer may be null.
    // The fields are plain, without a lock, so a test reads them when no call is running.
    OrnCode SetUserState(bool admin, bool user, const char16_t* account, const char16_t* device) override
    {
        ++calls;
        lastAdmin = admin;
        lastUser = user;
        lastAccount = account;
        lastDevice = device;
        return rc::Ok;
    }
    int calls = 0;
    bool lastAdmin = false, lastUser = false;
    std::u16string lastAccount, lastDevice;
};

class FixedMachineId final : public IQMachineIdProvider {
public:
    OrnCode GetMachineId(OrnWideString& out) override
    {
        const std::u16string id = u"hw-1";
        return out.AssignRange(id.data(), id.data() + id.size());
    }
};

// The real credential store, whose writes a test can make fail.
class FailableCredentialStore final : public CQCloudCredentialStore {
public:
    using CQCloudCredentialStore::CQCloudCredentialStore;
    // Only the device id write can be made to fail; it then returns IoFailed without touching the
    // stored value, and the other writes keep their real behaviour.
    OrnCode SetDeviceId(const OrnWideString& value) override
    {
        return failWrites ? rc::IoFailed : CQCloudCredentialStore::SetDeviceId(value);
    }
    bool failWrites = false;
};

class TestSessionFactory final : public CQCloudSessionFactory {
public:
    OrnCode CreateMachineIdProvider(OrnLogger*, std::unique_ptr<IQMachineIdProvider>& out) override
    {
        out = std::make_unique<FixedMachineId>();
        return rc::Ok;
    }
    OrnCode CreateCredentialStore(OrnLogger* logger, std::unique_ptr<CQCloudCredentialStore>& out) override
    {
        auto made = std::make_unique<FailableCredentialStore>(logger);
        // Remembers the bare pointer before ownership moves to the caller. It is valid only while
        // that owner keeps the store, and each new session made through this factory replaces it.
        store = made.get();
        out = std::move(made);
        return rc::Ok;
    }
    OrnCode GetHttpLogger(OrnLogger** out) override
    {
        *out = httpLogger;
        return rc::Ok;
    }
    FailableCredentialStore* store = nullptr;
    OrnLogger* httpLogger = nullptr;
};

class SessionTest : public StorageOperationsTest {
protected:
    void SetUp() override
    {
        StorageOperationsTest::SetUp();
        ASSERT_TRUE(m_cloud.Start());
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        // The API's origin reaches the session through "CCUrl".
        CQConfigStorage config(nullptr);
        const std::u16string url = m_cloud.BaseUrl();
        ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(u"CCUrl"), {url.data(), url.size()}), rc::Ok);
        m_factory.httpLogger = &m_httpLog;
        MakeSession();
    }
    void TearDown() override
    {
        // The session holds the loader's pointer, so it is destroyed before the loader is
        // released. The loader is null if SetUp failed early.
        m_session.reset();
        if (m_loader != nullptr) {
            m_loader->Release();
        }
    }
    // The old session is gone before the new one starts, so a test can call this again to see what
    // a session picks up from the stored values and the document. The sink and the listener belong
    // to one session and are attached anew each time.
    void MakeSession()
    {
        m_session.reset();
        m_session = std::make_unique<CQCloudSession>(m_loader, &m_applier, &m_core, &store, &m_log, &ops, &m_factory);
        ASSERT_EQ(m_session->Status(), rc::Ok);
        ASSERT_EQ(m_session->SetCallbackSink(&m_sink), rc::Ok);
        ASSERT_EQ(m_session->SetIdentityListener(&m_listener), rc::Ok);
    }
    // Linked as admin through the test cloud's account reply.
    void LinkAsAdmin()
    {
        // The credential is set before the account request is made. The recorded requests are
        // cleared at the end, so a test counts only its own.
        ASSERT_EQ(m_session->SetCredential(u"bear-secret"), rc::Ok);
        ASSERT_EQ(m_session->CreateQev(), rc::Ok);
        m_cloud.Clear();
    }
    std::u16string AccessToken()
    {
        OrnWideString token;
        EXPECT_EQ(m_session->GetAccessToken(token), rc::Ok);
        return std::u16string(token.Data(), token.Length());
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
    // Compares the full path, whose last segment is the value: a path ending in "admin/true" is
    // not found by asking for "admin".
    bool Has(const std::string& path)
    {
        const std::vector<std::string> doc = Paths(Document());
        return std::find(doc.begin(), doc.end(), path) != doc.end();
    }

    CloudMachine m_machine;
    TestCloud m_cloud;
    CapturingLogger m_log{kOrnLogLevelTrace};
    CapturingLogger m_httpLog{kOrnLogLevelTrace};
    CQComponentLoader* m_loader = nullptr;
    RecordingApplier m_applier{ops};
    RecordingCore m_core;
    RecordingSink m_sink;
    RecordingListener m_listener;
    TestSessionFactory m_factory;
    // Declared last, so it is destroyed before the fakes, logs and factory it has pointers to.
    std::unique_ptr<CQCloudSession> m_session;
};
