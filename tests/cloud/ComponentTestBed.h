// The cloud component over the core's test bed: a data storage that
// applies patches to the live document, and fake publisher and upload
// trigger that log their calls.
#pragma once

#include "cloud/core/CQCloudComponent.h"
#include "platform/framework/base/OrnBaseAccountService.h"
#include "tests/cloud/ActionsTestBed.h"
#include "tests/cloud/CoreTestBed.h"
#include "tests/cloud/SilentServer.h"
#include "tests/messaging/FakeHostState.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>

// The data storage as the component sees it: patches go into the live
// document; a scripted code can stand for the storage's answer.
class FakeDataStorage final : public IQDataStorage {
public:
    FakeDataStorage(CQDocStore& store, CQStorageOperations& ops) : m_store(store), m_ops(ops) {}
    CQDocStore* GetDocStore() override { return &m_store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode& tree, OrnStringRefBase<char16_t> source, IOrnStream* reply) override
    {
        lastSource = std::u16string(source.Data(), source.Length());
        lastReply = reply;
        CQDataNode result;
        const OrnCode code = m_ops.Insert(tree, result, 0, false);
        return OrnFailed(code) ? code : answer;
    }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode answer = rc::Ok;
    std::u16string lastSource = u"<none>";
    IOrnStream* lastReply = nullptr;

private:
    CQDocStore& m_store;
    CQStorageOperations& m_ops;
};

class FakePublisher final : public IQUserStatePublisher {
public:
    explicit FakePublisher(PartLog& log) : m_log(log) {}
    OrnCode SetUserState(bool, bool, const char16_t*, const char16_t*) override { return rc::Ok; }
    OrnCode Start() override { return m_log.Add("publisher.Start"), startResult; }
    OrnCode Stop() override { return m_log.Add("publisher.Stop"), rc::Ok; }
    OrnCode SetMainWindowOpen(bool open, bool refresh) override
    {
        m_log.Add(std::string("publisher.SetMainWindowOpen(") + (open ? "1" : "0") + (refresh ? "1" : "0") + ")");
        return rc::Ok;
    }
    OrnCode startResult = rc::Ok;

private:
    PartLog& m_log;
};

class FakeUploadTrigger final : public IQUploadTrigger {
public:
    explicit FakeUploadTrigger(PartLog& log) : m_log(log) {}
    OrnCode Start() override { return m_log.Add("upload.Start"), rc::Ok; }
    OrnCode Stop() override { return m_log.Add("upload.Stop"), rc::Ok; }
    OrnCode Kick() override { return m_log.Add("upload.Kick"), rc::Ok; }

private:
    PartLog& m_log;
};

class TestComponentFactory final : public CQCloudComponentFactory {
public:
    TestComponentFactory(PartLog& log, CQCloudCoreFactory& cores) : m_log(log), m_cores(cores) {}
    OrnCode CreateCore(const CQCloudCoreDeps& deps, IQHostContext* host, std::unique_ptr<CQCloudCore>& out) override
    {
        out = std::make_unique<CQCloudCore>(deps, host, &m_cores);
        return out->Status();
    }
    OrnCode CreateUserStatePublisher(CQCloudCore*, OrnLogger*, CQComponentLoader*,
                                     std::unique_ptr<IQUserStatePublisher>& out) override
    {
        auto made = std::make_unique<FakePublisher>(m_log);
        made->startResult = publisherStart;
        out = std::move(made);
        return rc::Ok;
    }
    OrnCode CreateUploadTrigger(IQUploadTarget*, OrnLogger*, std::unique_ptr<IQUploadTrigger>& out) override
    {
        out = std::make_unique<FakeUploadTrigger>(m_log);
        return rc::Ok;
    }
    OrnCode publisherStart = rc::Ok;

private:
    PartLog& m_log;
    CQCloudCoreFactory& m_cores;
};

class EventRecorder final : public IQAccountEventListener {
public:
    void OnAccountEvent(const char16_t* name, std::uint64_t length) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(name, length);
        done.notify_all();
    }
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::u16string> events;
};

class CloudComponentTest : public CloudCoreTest {
protected:
    void TearDown() override
    {
        ReleaseInterfacePtr(m_component);
        CloudCoreTest::TearDown();
    }
    void MakeComponent()
    {
        ReleaseInterfacePtr(m_component);
        const CQCloudComponentDeps deps{&m_storage, reinterpret_cast<IQMessageHub*>(&m_dummy), &m_user, m_loader,
                                        reinterpret_cast<IQHostContext*>(&m_dummy), m_endpoint.Get(), &m_events};
        ASSERT_EQ(CQCreateComponent<CQCloudComponent>(&m_component, deps, &m_log, &m_components), rc::Ok);
    }
    std::vector<std::string> PartsWith(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : m_parts.Calls()) {
            if (c.rfind(prefix, 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }

    // The component with every real part the module builds (session, alive
    // notifier, connection-state reporter, application actions, account
    // client, user-state publisher, upload trigger), made by the module's
    // factory over the fake host state service; the caller releases it.
    CQCloudComponent* MakeRealComponent()
    {
        const CQCloudComponentDeps deps{&m_storage,          &m_hub,           &m_user,  m_loader,
                                        m_hostContext.Get(), m_endpoint.Get(), &m_events};
        CQCloudComponent* component = nullptr;
        EXPECT_EQ(CQCreateComponent<CQCloudComponent>(&component, deps, &m_log,
                                                      &CQCloudComponentFactory::Instance()),
                  rc::Ok);
        return component;
    }
    // A cloud call that a stop may find in flight, made through the
    // component's IQCloudApi; some need the device linked first.
    struct InFlightCall {
        const char* name;
        bool linkFirst;
        std::function<OrnCode(IQCloudApi*)> call;
    };
    static std::vector<InFlightCall> InFlightCalls()
    {
        return {
            {"a log-in's link", false, [](IQCloudApi* api) { return api->Login(u"ann", u"pw"); }},
            {"an application action", true,
             [](IQCloudApi* api) {
                 return api->CreateAppAction(u"other-1", u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c1\"}]");
             }},
            {"a refresh", true, [](IQCloudApi* api) { return api->RequestRefresh(); }},
        };
    }
    // The component with every real part over the test cloud: started, the
    // call made while the cloud holds its reply for 20 s, then stopped.
    // Returns how long Stop took; the call must have failed (it never got
    // the late reply). Leaves the machine unlinked and logged out.
    std::chrono::milliseconds StopWithCallInFlight(const InFlightCall& c)
    {
        CQCloudComponent* const component = MakeRealComponent();
        if (component == nullptr) {
            return std::chrono::milliseconds::max();
        }
        EXPECT_EQ(component->Start(), rc::Ok);
        IQCloudApi* const api = component->GetServiceInterface();
        Backend().Push({0});
        if (c.linkFirst) {
            EXPECT_EQ(api->Login(u"ann", u"pw"), rc::Ok);
        }
        m_cloud.Clear();
        m_cloud.Queue(200, "-", 20000);
        auto call = std::async(std::launch::async, [&] { return c.call(api); });
        m_cloud.WaitForRequests(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(component->Stop(), rc::Ok);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(OrnFailed(call.get())) << "the call got the cloud's late reply";
        component->Release();
        DropLink();
        EXPECT_EQ(m_account->service->Logout(), 0);
        m_cloud.Clear();
        return took;
    }

    // The component with every real part, logged in through the scripted
    // account server ("signin:ann", cred-1, linked), then a second log-in
    // that the framework's own back end takes to the account server of
    // "AccountServerUrl", here the silent server, which never answers; the
    // component is stopped while that log-in waits. Returns how long until
    // Stop returned and the log-in's call ended, which must answer
    // 0xE001F643 (stopped). Puts the scripted back end back.
    std::chrono::milliseconds StopWithLogInAtTheAccountServer(SilentServer& server)
    {
        CQCloudComponent* const component = MakeRealComponent();
        if (component == nullptr) {
            return std::chrono::milliseconds::max();
        }
        EXPECT_EQ(component->Start(), rc::Ok);
        IQCloudApi* const api = component->GetServiceInterface();
        Backend().Push({0});
        EXPECT_EQ(api->Login(u"ann", u"pw"), rc::Ok);
        {
            OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
            EXPECT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
            EXPECT_EQ(settings.SetStringValue(server.BaseUrl(), u"AccountServerUrl", false), 0);
        }
        OrnBaseAccountService::SetBackend(nullptr);
        auto login = std::async(std::launch::async, [api] { return api->Login(u"bob", u"pw-Bob"); });
        EXPECT_TRUE(server.WaitForConnection(std::chrono::seconds(30)));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(component->Stop(), rc::Ok);
        // The log-in's own time-out is 30 s: waiting longer shows nothing more.
        EXPECT_EQ(login.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(login.get(), rc::SessionClosing);
        component->Release();
        OrnBaseAccountService::SetBackend(m_account->backend);
        return took;
    }

    FakeDataStorage m_storage{store, ops};
    EventRecorder m_events;
    RecordingHub m_hub;
    OrnPtr<FakeStateService> m_hostState = OrnPtr<FakeStateService>::Adopt(new FakeStateService());
    OrnPtr<FakeHostContext> m_hostContext =
        OrnPtr<FakeHostContext>::Adopt(new FakeHostContext(m_hostState.Get()));
    std::uint64_t m_dummy = 0; // stands for parts that only the fakes receive
    TestComponentFactory m_components{m_parts, m_factory};
    CQCloudComponent* m_component = nullptr;
};

