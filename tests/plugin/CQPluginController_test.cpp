/*
 * Tests the plugin controller by running it over a factory of fakes that write what happens to
 * them into one shared journal of strings. A test sets return codes in a script, creates the
 * controller, drives it through start, stop and release, and compares the journal with an expected
 * one built from three fixed order lists. The factory also records the address of each argument it
 * receives, which shows that the right interface reaches the right component. Journal and script
 * belong to the fixture and the fakes hold references to them, so a controller must be released
 * before its test ends. The last test swaps the recording factory for the real one.
 */
#include "plugin/CQPluginController.h"

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "plugin/CQMainServiceFactory.h"
#include "tests/common/CapturingLogger.h"
#include "tests/plugin/FakeEndpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Everything the fakes see, in the order it happens.
using Journal = std::vector<std::string>;

// Turns a pointer of any object type into a plain address, so that arguments of different types
// fit in one vector and compare directly. The address is that of the static type passed in, so for
// a class with several bases the caller must first convert to the interface the factory receives.
template <class T>
const void* Addr(T* p)
{
    return static_cast<const void*>(p);
}

// A host that offers no services: every query gets NotImplemented and the out pointer is left
// untouched. With the recording factory only its address and reference count matter; the real
// factory gets this answer when it asks for a service.
class FakeHostContext final : public OrnRefCounted<IQHostContext> {
public:
    OrnCode QueryService(const OrnGuid&, IOrnRefCounted**) override { return rc::NotImplemented; }
};

// What a successful subscribe call hands out. The destructor is private, so it goes away only
// through its reference count, and the release line in the journal marks the moment the last
// reference is dropped.
class FakeSubscription final : public OrnRefCounted<IQSubscription> {
public:
    FakeSubscription(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    std::uint64_t GetSubscriber() const override { return 0; }
    std::uint64_t GetTag() const override { return 0; }

private:
    ~FakeSubscription() override { m_journal.push_back("release " + m_name); }
    Journal& m_journal;
    std::string m_name;
};

// What the fakes answer; codes keyed by the journal's names.
struct Script {
    std::map<std::string, OrnCode> create; // by component name, or "Init"
    std::map<std::string, OrnCode> subscribe;
    std::map<std::string, OrnCode> start;
    std::map<std::string, OrnCode> stop;

    // Looks up the code for a name; a name that isn't in the map succeeds. An empty Script
    // therefore means that everything works, and a test lists only the steps that should fail.
    static OrnCode Of(const std::map<std::string, OrnCode>& m, const std::string& key)
    {
        const auto it = m.find(key);
        return it == m.end() ? rc::Ok : it->second;
    }
};

// Shared part of every fake component: its name, the journal, and stand-in
// addresses for the interfaces it hands out (never called by the controller).
template <class Interface>
class FakePart : public OrnRefCounted<Interface> {
public:
    FakePart(Journal& journal, const Script& script, std::string name)
        : m_journal(journal), m_script(script), m_name(std::move(name))
    {
    }

protected:
    // Written on destruction, not on each Release call, so a reference that someone still holds
    // shows up as a missing line in the journal.
    ~FakePart() override { m_journal.push_back("release " + m_name); }

    // Returns the address of one element of m_handles, dressed up as an interface pointer.
    // Elements are 8 bytes apart, so slot 3 lies 24 bytes after slot 0, and fakes that are alive
    // together never share an address. The slot must be 0 to 5, and the result may be compared and
    // passed on but not called, since no such object exists there.
    template <class T>
    T* Handle(int slot)
    {
        return reinterpret_cast<T*>(&m_handles[slot]);
    }
    // Journals the call before the scripted code is looked up, so a failing start still leaves its
    // line. The expected journals of the failure tests count on that.
    OrnCode DoStart()
    {
        m_journal.push_back("start " + m_name);
        return Script::Of(m_script.start, m_name);
    }
    OrnCode DoStop()
    {
        m_journal.push_back("stop " + m_name);
        return Script::Of(m_script.stop, m_name);
    }
    // Common body of the four subscribe calls: journals the attempt, checks that the listener is
    // the one expected, then answers from the script. On failure the out pointer is left alone and
    // no subscription exists, so no release line may follow for it.
    OrnCode DoSubscribe(const std::string& what, const void* listener, const void* expected,
                        IQSubscription** out)
    {
        m_journal.push_back("subscribe " + what);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return a code.
        EXPECT_EQ(listener, expected) << what;
        const OrnCode code = Script::Of(m_script.subscribe, what);
        if (OrnSucceeded(code)) {
            *out = new FakeSubscription(m_journal, what);
        }
        return code;
    }

    Journal& m_journal;
    // Held by reference and read at each call, so a test that assigns a new Script changes what
    // the factory and living fakes answer from then on.
    const Script& m_script;
    std::string m_name;
    // The values are never read; the array only supplies distinct addresses inside the fake. The
    // highest slot in use is 3, by FakeCloud, and a fake that hands out more than six interfaces
    // needs a longer array.
    alignas(16) std::uint64_t m_handles[6] = {};
};

// The cloud link's listeners, which the subscriptions must receive.
struct CloudHandles {
    // Null until the factory has made the components that own the listeners. Subscribing before
    // that would compare a real listener with null and fail the check in DoSubscribe.
    const void* trigger = nullptr;
    const void* sessionListener = nullptr;
    const void* deviceListener = nullptr;
    const void* actionHandler = nullptr;
};

// Has no Start or Stop, like the broadcast proxy, named objects, hub, distributor and storage
// fakes. These six are the names found in kCreationOrder but not in kStartOrder.
class FakePeerProxy final : public FakePart<IQHostPeerProxyComponent> {
public:
    using FakePart::FakePart;
    IQHostPeerProxy* GetServiceInterface() override { return Handle<IQHostPeerProxy>(0); }
};
class FakeBroadcastProxy final : public FakePart<IQHostBroadcastProxyComponent> {
public:
    using FakePart::FakePart;
    IQHostBroadcastProxy* GetServiceInterface() override { return Handle<IQHostBroadcastProxy>(0); }
};
class FakeSessionUserTracker final : public FakePart<IQSessionUserTrackerComponent> {
public:
    // The tracker is created third and the cloud component eleventh, so the expected listener
    // isn't known yet here. It therefore keeps a reference to the factory's CloudHandles and reads
    // the field when the subscription is made; a copy would stay null.
    FakeSessionUserTracker(Journal& j, const Script& s, std::string n, const CloudHandles& cloud)
        : FakePart(j, s, std::move(n)), m_cloud(cloud)
    {
    }
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
    OrnCode SubscribeSessionUserListener(IQSessionUserListener* listener, IQSubscription** out) override
    {
        return DoSubscribe("SessionUserListener", listener, m_cloud.sessionListener, out);
    }
    IQSessionUserInfo* GetServiceInterface() override
    {
        return Handle<IQSessionUserInfo>(0);
    }

private:
    const CloudHandles& m_cloud;
};
class FakeNamedObjects final : public FakePart<IQNamedObjectRegistryComponent> {
public:
    using FakePart::FakePart;
    IOrnNamedObjectService* GetServiceInterface() override { return Handle<IOrnNamedObjectService>(0); }
};
// Receives two of the four subscriptions, the trigger from the cloud component and the handler
// from the setup action handler. Both components are created after the hub, hence the reference to
// CloudHandles.
class FakeHub final : public FakePart<IQMessageHubComponent> {
public:
    FakeHub(Journal& j, const Script& s, std::string n, const CloudHandles& cloud)
        : FakePart(j, s, std::move(n)), m_cloud(cloud)
    {
    }
    IQMessageHub* GetServiceInterface() override { return Handle<IQMessageHub>(0); }
    OrnCode SubscribeActionHandler(IQHubActionHandler* handler, IQSubscription** out) override
    {
        return DoSubscribe("ActionHandler", handler, m_cloud.actionHandler, out);
    }
    OrnCode SubscribeActionsTrigger(IQAppActionsTrigger* trigger, IQSubscription** out) override
    {
        return DoSubscribe("ActionsTrigger", trigger, m_cloud.trigger, out);
    }

private:
    const CloudHandles& m_cloud;
};
class FakeDistributor final : public FakePart<IQDataChangeDistributorComponent> {
public:
    FakeDistributor(Journal& j, const Script& s, std::string n, const CloudHandles& cloud)
        : FakePart(j, s, std::move(n)), m_cloud(cloud)
    {
    }
    IQDataChangeDistributorService* GetServiceInterface() override
    {
        return Handle<IQDataChangeDistributorService>(0);
    }
    OrnCode SubscribeDeviceRecordListener(IQDeviceRecordListener* listener, IQSubscription** out) override
    {
        return DoSubscribe("DeviceRecordListener", listener, m_cloud.deviceListener, out);
    }

private:
    const CloudHandles& m_cloud;
};
class FakeStorage final : public FakePart<IQDataStorageComponent> {
public:
    using FakePart::FakePart;
    IQDataStorage* GetServiceInterface() override { return Handle<IQDataStorage>(0); }
};
class FakeUsageReporting final : public FakePart<IQUsageReportingComponent> {
public:
    using FakePart::FakePart;
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
    IQUsageReportingService* GetServiceInterface() override { return Handle<IQUsageReportingService>(0); }
};
// Hands out two interfaces that must not be confused: slot 0 is subscribed at the hub as action
// handler, while slot 1 is passed to the creation of InstallerMode.
class FakeSetupActionHandler final : public FakePart<IQSetupActionHandlerComponent> {
public:
    using FakePart::FakePart;
    IQInstallerModeActions* GetInstallerModeActions() override { return Handle<IQInstallerModeActions>(1); }
    IQHubActionHandler* GetServiceInterface() override { return Handle<IQHubActionHandler>(0); }
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
};
class FakeCampaignEngine final : public FakePart<IQCampaignEngineComponent> {
public:
    using FakePart::FakePart;
    // Takes its code from the create map under the key "Init", apart from the key
    // "CampaignEngine". A test can thus let the creation succeed and Init fail, in which case the
    // engine exists and has to be released.
    OrnCode Init() override
    {
        m_journal.push_back("init " + m_name);
        return Script::Of(m_script.create, "Init");
    }
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
    IQCampaignCommands* GetCommandInterface() override { return Handle<IQCampaignCommands>(0); }
    IQAccountEventListener* GetEventListener() override { return Handle<IQAccountEventListener>(1); }
};
// Slot 0 goes as an argument to UiRequestService and InstallerMode; slots 1 to 3 go to the
// subscriptions. CreateCloudComponent relies on this order when it copies the addresses into
// CloudHandles.
class FakeCloud final : public FakePart<IQCloudComponent> {
public:
    using FakePart::FakePart;
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
    IQCloudApi* GetCloudApi() override { return Handle<IQCloudApi>(0); }
    IQSessionUserListener* GetSessionUserListener() override { return Handle<IQSessionUserListener>(1); }
    IQDeviceRecordListener* GetDeviceRecordListener() override { return Handle<IQDeviceRecordListener>(2); }
    IQAppActionsTrigger* GetAppActionsTrigger() override { return Handle<IQAppActionsTrigger>(3); }
};
class FakeSetupStateWatcher final : public FakePart<IQSetupStateWatcherComponent> {
public:
    using FakePart::FakePart;
    IQSetupStateWatcherService* GetServiceInterface() override
    {
        return Handle<IQSetupStateWatcherService>(0);
    }
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
};
class FakeForwarder final : public FakePart<IQHostServiceStateForwarderComponent> {
public:
    using FakePart::FakePart;
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
};
class FakeUiRequestService final : public FakePart<IQUiRequestServiceComponent> {
public:
    using FakePart::FakePart;
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
};
class FakeInstallerMode final : public FakePart<IQInstallerModeServiceComponent> {
public:
    using FakePart::FakePart;
    OrnCode Start() override { return DoStart(); }
    OrnCode Stop() override { return DoStop(); }
};

// A factory that makes recording fakes, notes every call with the
// addresses of its arguments and fails where the script says.
class RecordingFactory final : public CQMainServiceFactory {
public:
    // One creation request: the journal name of the component and the argument addresses in the
    // order the Create method lists them. The expected table in the first test must use the same
    // order.
    struct Call {
        std::string component;
        std::vector<const void*> args;
    };

    RecordingFactory(Journal& journal, const Script& script) : m_journal(journal), m_script(script) {}

    // Grows with each construction, failed requests included, until a test clears it.
    std::vector<Call> calls;
    // What the created fakes hand out, for checking later arguments.
    std::map<std::string, std::vector<const void*>> handed;
    // Shared by reference with the tracker, hub and distributor fakes, so the factory must outlive
    // them. A later construction overwrites the addresses with those of its own components.
    CloudHandles cloud;

    // The pattern of all the Create methods: the journal name, the argument addresses, and a
    // lambda that lists the interfaces the new fake hands out. The order within that list is the
    // index used later with handed, such as handed["Cloud"][0] for the cloud API.
    OrnCode CreateHostPeerProxy(IQHostPeerProxyComponent** out, IQHostMessageEndpoint* endpoint,
                                OrnLogger* logger) override
    {
        return Make<FakePeerProxy>("PeerProxy", out, {Addr(endpoint), Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateHostBroadcastProxy(IQHostBroadcastProxyComponent** out, IQHostMessageEndpoint* endpoint,
                                     OrnLogger* logger) override
    {
        return Make<FakeBroadcastProxy>("BroadcastProxy", out, {Addr(endpoint), Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateSessionUserTracker(IQSessionUserTrackerComponent** out, OrnLogger* logger,
                                     IQHostContext* hostContext) override
    {
        return MakeWithCloud<FakeSessionUserTracker>(
            "SessionUserTracker", out, {Addr(logger), Addr(hostContext)},
            [](auto* c) { return std::vector<const void*>{Addr(c->GetServiceInterface())}; });
    }
    OrnCode CreateNamedObjectRegistry(IQNamedObjectRegistryComponent** out, IQHostPeerProxy* peerProxy,
                                      OrnLogger* logger) override
    {
        return Make<FakeNamedObjects>("NamedObjects", out, {Addr(peerProxy), Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateMessageHub(IQMessageHubComponent** out, IQHostBroadcastProxy* broadcastProxy,
                             OrnLogger* logger) override
    {
        return MakeWithCloud<FakeHub>("Hub", out, {Addr(broadcastProxy), Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateDataChangeDistributor(IQDataChangeDistributorComponent** out,
                                        IOrnNamedObjectService* namedObjects, IQMessageHub* hub,
                                        OrnLogger* logger) override
    {
        return MakeWithCloud<FakeDistributor>(
            "Distributor", out, {Addr(namedObjects), Addr(hub), Addr(logger)},
            [](auto* c) { return std::vector<const void*>{Addr(c->GetServiceInterface())}; });
    }
    OrnCode CreateDataStorage(IQDataStorageComponent** out, IQDataChangeDistributorService* distributor,
                              OrnLogger* logger) override
    {
        return Make<FakeStorage>("Storage", out, {Addr(distributor), Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateSetupActionHandler(IQSetupActionHandlerComponent** out, IQDataStorage* dataStorage,
                                     IOrnNamedObjectService* namedObjects, IQHostContext* hostContext,
                                     CQComponentLoader* loader, IQHostMessageEndpoint* endpoint,
                                     OrnLogger* logger) override
    {
        const OrnCode code = Make<FakeSetupActionHandler>(
            "SetupActionHandler", out,
            {Addr(dataStorage), Addr(namedObjects), Addr(hostContext), Addr(loader), Addr(endpoint),
             Addr(logger)},
            [](auto* c) {
                return std::vector<const void*>{Addr(c->GetServiceInterface()),
                                                Addr(c->GetInstallerModeActions())};
            });
        // Only after a success, because a failed creation adds nothing to handed: the entry would
        // be empty, and indexing it would be undefined, or it would still hold the address of an
        // earlier construction's fake.
        if (OrnSucceeded(code)) {
            cloud.actionHandler = handed["SetupActionHandler"][0];
        }
        return code;
    }
    // The dependencies arrive in a struct, which is taken apart during the call. Only the
    // addresses are kept, so the struct may live on the caller's stack.
    OrnCode CreateCampaignEngine(IQCampaignEngineComponent** out, const CQCampaignEngineDeps* d) override
    {
        return Make<FakeCampaignEngine>(
            "CampaignEngine", out,
            {Addr(d->componentLoader), Addr(d->logger), Addr(d->endpoint), Addr(d->dataStorage),
             Addr(d->hostContext)},
            [](auto* c) {
                return std::vector<const void*>{Addr(c->GetCommandInterface()), Addr(c->GetEventListener())};
            });
    }
    OrnCode CreateCloudComponent(IQCloudComponent** out, const CQCloudComponentDeps* d,
                                 OrnLogger* logger) override
    {
        const OrnCode code = Make<FakeCloud>(
            "Cloud", out,
            {Addr(d->dataStorage), Addr(d->hubService), Addr(d->userQuery), Addr(d->componentLoader),
             Addr(d->hostContext), Addr(d->endpoint), Addr(d->campaignEvents), Addr(logger)},
            [](auto* c) {
                return std::vector<const void*>{Addr(c->GetCloudApi()), Addr(c->GetSessionUserListener()),
                                                Addr(c->GetDeviceRecordListener()),
                                                Addr(c->GetAppActionsTrigger())};
            });
        // Skips h[0], the cloud API, which is passed on as an argument and not subscribed. These
        // three fields must be set before the controller subscribes, since DoSubscribe compares
        // against them.
        if (OrnSucceeded(code)) {
            const auto& h = handed["Cloud"];
            cloud.sessionListener = h[1];
            cloud.deviceListener = h[2];
            cloud.trigger = h[3];
        }
        return code;
    }
    OrnCode CreateSetupStateWatcher(IQSetupStateWatcherComponent** out, CQComponentLoader* loader,
                                    IQDataStorage* dataStorage, OrnLogger* logger) override
    {
        return Make<FakeSetupStateWatcher>(
            "SetupStateWatcher", out, {Addr(loader), Addr(dataStorage), Addr(logger)},
            [](auto* c) { return std::vector<const void*>{Addr(c->GetServiceInterface())}; });
    }
    OrnCode CreateUsageReportingComponent(IQUsageReportingComponent** out, OrnLogger* logger) override
    {
        return Make<FakeUsageReporting>("UsageReporting", out, {Addr(logger)}, [](auto* c) {
            return std::vector<const void*>{Addr(c->GetServiceInterface())};
        });
    }
    OrnCode CreateHostServiceStateForwarder(IQHostServiceStateForwarderComponent** out,
                                            IQHostContext* hostContext, IQDataStorage* dataStorage,
                                            OrnLogger* logger) override
    {
        // An empty list, because no later component takes an interface of this one. The same goes
        // for UiRequestService and InstallerMode.
        return Make<FakeForwarder>("Forwarder", out, {Addr(hostContext), Addr(dataStorage), Addr(logger)},
                                   [](auto*) { return std::vector<const void*>{}; });
    }
    OrnCode CreateUiRequestService(IQUiRequestServiceComponent** out, const CQUiRequestServiceDeps* d,
                                   OrnLogger* logger) override
    {
        return Make<FakeUiRequestService>("UiRequestService", out,
                                          {Addr(d->endpoint), Addr(d->setupStateWatcher), Addr(d->messageHub),
                                           Addr(d->dataStorage), Addr(d->usageReporting),
                                           Addr(d->campaignEngine), Addr(d->cloudApi),
                                           Addr(d->componentLoader), Addr(logger)},
                                          [](auto*) { return std::vector<const void*>{}; });
    }
    OrnCode CreateInstallerModeService(IQInstallerModeServiceComponent** out, IQHostMessageEndpoint* endpoint,
                                       OrnLogger* logger, IQDataStorage* dataStorage, IQMessageHub* hub,
                                       IQInstallerModeActions* setupActions, IQCloudApi* cloudApi) override
    {
        return Make<FakeInstallerMode>(
            "InstallerMode", out,
            {Addr(endpoint), Addr(logger), Addr(dataStorage), Addr(hub), Addr(setupActions), Addr(cloudApi)},
            [](auto*) { return std::vector<const void*>{}; });
    }

private:
    // Creates a fake that needs no CloudHandles. The lambda captures by reference, which is fine
    // because Finish calls it before it returns.
    template <class Fake, class Out, class Handed>
    OrnCode Make(const std::string& name, Out** out, std::vector<const void*> args, Handed handedOut)
    {
        return Finish(name, out, std::move(args), handedOut,
                      [&] { return new Fake(m_journal, m_script, name); });
    }
    // As Make, for the three fakes that check a listener; their constructors take the factory's
    // CloudHandles as a fourth argument.
    template <class Fake, class Out, class Handed>
    OrnCode MakeWithCloud(const std::string& name, Out** out, std::vector<const void*> args, Handed handedOut)
    {
        return Finish(name, out, std::move(args), handedOut,
                      [&] { return new Fake(m_journal, m_script, name, cloud); });
    }
    // Common end of every creation. The request is journalled and recorded first, so a scripted
    // failure is still visible as a request; then either the code is returned with the out pointer
    // untouched, or the fake is made, its interfaces are noted and the caller gets the reference.
    template <class Out, class Handed, class New>
    OrnCode Finish(const std::string& name, Out** out, std::vector<const void*> args, Handed handedOut,
                   New make)
    {
        m_journal.push_back("create " + name);
        calls.push_back({name, std::move(args)});
        const OrnCode code = Script::Of(m_script.create, name);
        if (OrnFailed(code)) {
            return code;
        }
        auto* fake = make();
        // Replaces the entry of an earlier construction, so handed describes the fakes made last
        // under each name.
        handed[name] = handedOut(fake);
        *out = fake;
        return rc::Ok;
    }

    Journal& m_journal;
    const Script& m_script;
};

// An order the dependencies allow: Distributor takes interfaces of NamedObjects and Hub, Storage
// takes one of Distributor, and Cloud takes one of CampaignEngine. Releases are expected in
// exactly the reverse order, so that a component goes before those it was given.
const std::vector<std::string> kCreationOrder = {
    "PeerProxy",   "BroadcastProxy",    "SessionUserTracker", "NamedObjects",       "Hub",
    "Distributor", "Storage",           "UsageReporting",     "SetupActionHandler", "CampaignEngine",
    "Cloud",       "SetupStateWatcher", "Forwarder",          "UiRequestService",   "InstallerMode"};

// The first two are made at the hub, the third at the session user tracker and the fourth at the
// distributor. All of them come after the last creation.
const std::vector<std::string> kSubscriptionOrder = {"ActionsTrigger", "ActionHandler", "SessionUserListener",
                                                     "DeviceRecordListener"};

// The creation order without the six components that have no Start. Stops are expected in the
// reverse of this list.
const std::vector<std::string> kStartOrder = {
    "SessionUserTracker", "UsageReporting", "SetupActionHandler", "CampaignEngine", "Cloud",
    "SetupStateWatcher",  "Forwarder",      "UiRequestService",   "InstallerMode"};

// The journal of a full construction: every creation (the engine's Init
// right after it), then the four subscriptions.
Journal FullConstruction()
{
    // Comes to 20 entries: indexes 0 to 15 are the creations with Init at 10, and 16 to 19 are the
    // subscriptions. The failure tests use these indexes as step numbers.
    Journal j;
    for (const auto& name : kCreationOrder) {
        j.push_back("create " + name);
        if (name == "CampaignEngine") {
            j.push_back("init CampaignEngine");
        }
    }
    for (const auto& s : kSubscriptionOrder) {
        j.push_back("subscribe " + s);
    }
    return j;
}

// Builds journal lines from names: "release " with A and B reversed gives "release B", "release
// A". The names are taken by value, so reversing them leaves the shared order lists as they are.
Journal Prefixed(const std::string& prefix, std::vector<std::string> names, bool reverse)
{
    if (reverse) {
        std::reverse(names.begin(), names.end());
    }
    Journal j;
    for (const auto& n : names) {
        j.push_back(prefix + n);
    }
    return j;
}

Journal Concat(std::initializer_list<Journal> parts)
{
    Journal all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The test framework makes a new fixture for each test, so journal, script and log start empty.
// Within a test they carry over from one loop pass to the next unless the test clears them.
class CQPluginControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_endpoint = new FakeEndpoint();
        m_context = new FakeHostContext();
    }
    // A count of 1 means that only the fixture's own reference is left. This makes every test also
    // check that its controllers gave back the endpoint and the host context, after failed
    // constructions too.
    void TearDown() override
    {
        EXPECT_EQ(m_endpoint->RefCountForTesting(), 1u);
        EXPECT_EQ(m_context->RefCountForTesting(), 1u);
        m_endpoint->Release();
        m_context->Release();
        m_loader->Release();
    }

    // Builds the controller over the recording factory. Logger and factory are members of the
    // fixture, so the controller has to be gone before the fixture is destroyed.
    OrnCode Create(IQPluginController** out)
    {
        return CQCreateComponent<CQPluginController>(out, m_endpoint, m_context, m_loader, &m_logger,
                                                     &m_factory);
    }

    // Returns copies in the order they were logged, so the result stays valid and unchanged while
    // further records come in.
    std::vector<CapturingLogger::Record> RecordsAt(std::int32_t level)
    {
        std::vector<CapturingLogger::Record> out;
        for (auto& r : m_logger.Records()) {
            if (r.level == level) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Journal and script are declared before the factory because its initializer binds references
    // to them; members are destroyed in reverse order, so they also outlive it.
    Journal m_journal;
    Script m_script;
    RecordingFactory m_factory{m_journal, m_script};
    CapturingLogger m_logger;
    CQComponentLoader* m_loader = nullptr;
    FakeEndpoint* m_endpoint = nullptr;
    FakeHostContext* m_context = nullptr;
};

// Checks a construction that succeeds in three ways: the order of the steps, the arguments of each
// creation, and the order of release. The controller is never started, so no stop line may appear
// at the end.
TEST_F(CQPluginControllerTest, BuildsTheFifteenInOrderWithTheirArgumentsThenSubscribesFour)
{
    IQPluginController* controller = nullptr;
    ASSERT_EQ(Create(&controller), rc::Ok);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(m_journal, FullConstruction());

    auto& h = m_factory.handed;
    // The casts matter: the factory receives interface pointers, and the address of a base part
    // can differ from that of the whole object.
    const void* endpoint = Addr(static_cast<IQHostMessageEndpoint*>(m_endpoint));
    const void* context = Addr(static_cast<IQHostContext*>(m_context));
    const void* loader = Addr(m_loader);
    const void* logger = Addr(static_cast<OrnLogger*>(&m_logger));
    const void* storage = h["Storage"][0];
    const void* hub = h["Hub"][0];
    const void* cloudApi = h["Cloud"][0];
    // Indexes are those of the lists returned by the factory's lambdas. Where a component hands
    // out two interfaces, the index decides: CampaignEngine[1] goes to Cloud, and
    // CampaignEngine[0] goes to UiRequestService.
    const std::map<std::string, std::vector<const void*>> expected = {
        {"PeerProxy", {endpoint, logger}},
        {"BroadcastProxy", {endpoint, logger}},
        {"SessionUserTracker", {logger, context}},
        {"NamedObjects", {h["PeerProxy"][0], logger}},
        {"Hub", {h["BroadcastProxy"][0], logger}},
        {"Distributor", {h["NamedObjects"][0], hub, logger}},
        {"Storage", {h["Distributor"][0], logger}},
        {"UsageReporting", {logger}},
        {"SetupActionHandler", {storage, h["NamedObjects"][0], context, loader, endpoint, logger}},
        {"CampaignEngine", {loader, logger, endpoint, storage, context}},
        {"Cloud",
         {storage, hub, h["SessionUserTracker"][0], loader, context, endpoint, h["CampaignEngine"][1],
          logger}},
        {"SetupStateWatcher", {loader, storage, logger}},
        {"Forwarder", {context, storage, logger}},
        {"UiRequestService",
         {endpoint, h["SetupStateWatcher"][0], hub, storage, h["UsageReporting"][0], h["CampaignEngine"][0],
          cloudApi, loader, logger}},
        {"InstallerMode", {endpoint, logger, storage, hub, h["SetupActionHandler"][1], cloudApi}},
    };
    ASSERT_EQ(m_factory.calls.size(), 15u);
    std::set<const void*> distinct;
    for (const auto& call : m_factory.calls) {
        EXPECT_EQ(call.args, expected.at(call.component)) << call.component;
        for (const void* a : call.args) {
            EXPECT_NE(a, nullptr) << call.component;
            distinct.insert(a);
        }
    }
    // Every handed-out interface is its own address, so a mixed-up argument
    // cannot pass as the right one.
    EXPECT_EQ(distinct.size(), 4u + 13u);

    m_journal.clear();
    controller->Release();
    // Subscriptions go first, while the components they refer to still exist; then the components
    // go from InstallerMode back to PeerProxy.
    EXPECT_EQ(m_journal, Concat({Prefixed("release ", kSubscriptionOrder, true),
                                 Prefixed("release ", kCreationOrder, true)}));
}

// A failure at any step of the construction: its code comes back, logged at
// error level; what was made before it is released in reverse order and
// nothing is started.
TEST_F(CQPluginControllerTest, AFailureAtEachStepReleasesWhatWasMadeInReverse)
{
    Journal steps = FullConstruction();
    for (std::size_t failing = 0; failing < steps.size(); ++failing) {
        const std::string step = steps[failing];
        SCOPED_TRACE(step);
        // Each step gets a code of its own, so a code from another step cannot pass. Step 10, the
        // Init of the engine, fails with 0xE001010A.
        const OrnCode code = OrnCodeFromHex(0xE0010100u + static_cast<std::uint32_t>(failing));
        // Clears the failure set by the previous pass; otherwise construction would stop at that
        // earlier step again.
        m_script = Script{};
        // A find that may only match at position 0 is a prefix test. Cutting 7 characters off
        // "create Hub" leaves "Hub", the key in the script; for "subscribe " it is 10.
        if (step.rfind("create ", 0) == 0) {
            m_script.create[step.substr(7)] = code;
        } else if (step.rfind("init ", 0) == 0) {
            m_script.create["Init"] = code;
        } else {
            m_script.subscribe[step.substr(10)] = code;
        }
        m_journal.clear();
        m_factory.calls.clear();
        // The log isn't cleared between passes, so the test counts from here and expects exactly
        // one new error record.
        const std::size_t errorsBefore = RecordsAt(kOrnLogLevelError).size();

        IQPluginController* controller = nullptr;
        EXPECT_EQ(Create(&controller), code);
        EXPECT_EQ(controller, nullptr);

        // Made before the failure: components that were created (a failing
        // creation made nothing; a failing Init or subscription comes after
        // its component), and subscriptions that succeeded.
        std::vector<std::string> made;
        std::vector<std::string> subscribed;
        // Collects what has to be released. If Init fails at index 10, "create CampaignEngine" at
        // index 9 is already counted, so ten components are released, the engine first. The init
        // line itself adds nothing.
        for (std::size_t i = 0; i <= failing; ++i) {
            const std::string& s = steps[i];
            if (s.rfind("create ", 0) == 0 && i != failing) {
                made.push_back(s.substr(7));
            } else if (s.rfind("subscribe ", 0) == 0 && i != failing) {
                subscribed.push_back(s.substr(10));
            }
        }
        // The failing step belongs in the journal, hence the + 1, because the fakes write their
        // line before they fail. For step 17, the ActionHandler subscription, the 18 lines so far
        // are followed by the release of ActionsTrigger and then of all 15 components.
        const Journal expected =
            Concat({Journal(steps.begin(), steps.begin() + static_cast<long>(failing) + 1),
                    Prefixed("release ", subscribed, true), Prefixed("release ", made, true)});
        EXPECT_EQ(m_journal, expected);

        const auto errors = RecordsAt(kOrnLogLevelError);
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        const auto& record = errors.back();
        ASSERT_FALSE(record.items.empty());
        // The failure code has to be the last item of the record, with its result type; the tests
        // further down read it from the same place.
        EXPECT_EQ(record.items.back().type, kOrnLogArgResult);
        EXPECT_EQ(record.items.back().i32, code);
        ASSERT_EQ(record.texts.size(), 1u);
        EXPECT_FALSE(record.texts[0].empty());
    }
}

// Fails every step once and gathers the source lines of the error records. As a set drops
// duplicates, its size equals the 20 steps only if no two steps log from the same line, so a
// record's line is enough to tell which step failed.
TEST_F(CQPluginControllerTest, ErrorRecordsOfTheStepsComeFromLinesOfTheirOwn)
{
    std::set<std::int32_t> lines;
    const Journal steps = FullConstruction();
    for (std::size_t failing = 0; failing < steps.size(); ++failing) {
        m_script = Script{};
        const std::string& step = steps[failing];
        if (step.rfind("create ", 0) == 0) {
            // One code for every step is enough here, since the steps are told apart by line and
            // not by code.
            m_script.create[step.substr(7)] = rc::BadData;
        } else if (step.rfind("init ", 0) == 0) {
            m_script.create["Init"] = rc::BadData;
        } else {
            m_script.subscribe[step.substr(10)] = rc::BadData;
        }
        IQPluginController* controller = nullptr;
        EXPECT_EQ(Create(&controller), rc::BadData);
    }
    for (const auto& r : RecordsAt(kOrnLogLevelError)) {
        lines.insert(r.line);
    }
    EXPECT_EQ(lines.size(), steps.size());
}

// The cloud link is the fifth to start: when a start fails, the earlier
// ones have started, and all nine are stopped in reverse order.
TEST_F(CQPluginControllerTest, AFailedStartStopsAllNineInReverseAndALaterStopDoesNothing)
{
    // Each pass builds a new controller whose components start normally up to the one at this
    // index.
    for (std::size_t failing = 0; failing < kStartOrder.size(); ++failing) {
        SCOPED_TRACE(kStartOrder[failing]);
        m_script = Script{};
        const OrnCode code = OrnCodeFromHex(0xE0010200u + static_cast<std::uint32_t>(failing));
        m_script.start[kStartOrder[failing]] = code;
        IQPluginController* controller = nullptr;
        ASSERT_EQ(Create(&controller), rc::Ok);
        // Drops the lines of the construction, so that the comparison below covers Start alone.
        m_journal.clear();

        EXPECT_EQ(controller->Start(), code);
        const std::vector<std::string> started(kStartOrder.begin(),
                                               kStartOrder.begin() + static_cast<long>(failing) + 1);
        // With Cloud failing at index 4, five start lines are followed by nine stop lines, from
        // InstallerMode down to SessionUserTracker. Stop therefore also reaches components whose
        // Start was never called, and they have to cope with that.
        EXPECT_EQ(m_journal,
                  Concat({Prefixed("start ", started, false), Prefixed("stop ", kStartOrder, true)}));
        const auto errors = RecordsAt(kOrnLogLevelError);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().items.back().i32, code);

        m_journal.clear();
        // The failed Start has already stopped everything, so neither this call nor the release
        // below may add another stop line.
        controller->Stop();
        EXPECT_TRUE(m_journal.empty());
        controller->Release();
        EXPECT_EQ(m_journal, Concat({Prefixed("release ", kSubscriptionOrder, true),
                                     Prefixed("release ", kCreationOrder, true)}));
    }
}

// Follows one controller through start, stop, stop, start, stop and release. It has to remember
// whether it is running: a second Stop calls no component, yet a stopped controller can be started
// again.
TEST_F(CQPluginControllerTest, StartsNineInOrderAndAStopAfterStopDoesNothing)
{
    IQPluginController* controller = nullptr;
    ASSERT_EQ(Create(&controller), rc::Ok);
    m_journal.clear();
    EXPECT_EQ(controller->Start(), rc::Ok);
    EXPECT_EQ(m_journal, Prefixed("start ", kStartOrder, false));

    m_journal.clear();
    controller->Stop();
    EXPECT_EQ(m_journal, Prefixed("stop ", kStartOrder, true));
    m_journal.clear();
    controller->Stop();
    EXPECT_TRUE(m_journal.empty());

    // Started again after a stop: the next release stops nothing more.
    EXPECT_EQ(controller->Start(), rc::Ok);
    controller->Stop();
    // Cleared only after the second Stop, so any stop line below would come from the release.
    m_journal.clear();
    controller->Release();
    EXPECT_EQ(m_journal, Concat({Prefixed("release ", kSubscriptionOrder, true),
                                 Prefixed("release ", kCreationOrder, true)}));
}

// Dropping the last reference without calling Stop must stop the components itself. The stop lines
// come before any release, so subscriptions and components are all still there while the
// components stop.
TEST_F(CQPluginControllerTest, ReleasingAStartedControllerStopsAllNineFirst)
{
    IQPluginController* controller = nullptr;
    ASSERT_EQ(Create(&controller), rc::Ok);
    ASSERT_EQ(controller->Start(), rc::Ok);
    m_journal.clear();
    controller->Release();
    EXPECT_EQ(m_journal,
              Concat({Prefixed("stop ", kStartOrder, true), Prefixed("release ", kSubscriptionOrder, true),
                      Prefixed("release ", kCreationOrder, true)}));
}

// Every stop runs whatever the others return; five failures are logged at
// warning level, in stop order, with their codes.
TEST_F(CQPluginControllerTest, FailingStopsGoOnAndFiveAreLoggedAsWarnings)
{
    std::map<std::string, OrnCode> codes;
    for (std::size_t i = 0; i < kStartOrder.size(); ++i) {
        // Codes follow the start order, so Forwarder at index 6 gets 0xE0010306. Distinct codes
        // let the warnings below be matched to their components.
        codes[kStartOrder[i]] = OrnCodeFromHex(0xE0010300u + static_cast<std::uint32_t>(i));
    }
    m_script.stop = codes;
    IQPluginController* controller = nullptr;
    ASSERT_EQ(Create(&controller), rc::Ok);
    ASSERT_EQ(controller->Start(), rc::Ok);
    m_journal.clear();
    controller->Stop();
    EXPECT_EQ(m_journal, Prefixed("stop ", kStartOrder, true));

    std::vector<OrnCode> warned;
    for (const auto& r : RecordsAt(kOrnLogLevelWarning)) {
        warned.push_back(r.items.back().i32);
    }
    // Stops run in reverse start order, so Forwarder is first and SessionUserTracker last. The
    // failures of InstallerMode, UiRequestService, SetupStateWatcher and Cloud are expected to
    // leave no warning; as the whole list is compared, an extra one fails the test.
    const std::vector<OrnCode> expected = {codes["Forwarder"], codes["CampaignEngine"],
                                           codes["SetupActionHandler"], codes["UsageReporting"],
                                           codes["SessionUserTracker"]};
    EXPECT_EQ(warned, expected);

    m_journal.clear();
    controller->Stop(); // stopped: nothing runs again
    EXPECT_TRUE(m_journal.empty());
    controller->Release();
}

// Each missing argument has to be refused with BadArgument before the factory is asked for
// anything. Calls and journal are never cleared in the loop, so a creation in any row would show.
TEST_F(CQPluginControllerTest, WithoutEndpointContextOrLoaderNothingIsCreated)
{
    struct Row {
        const char* missing;
        bool endpoint, context, loader;
    };
    const Row rows[] = {{"endpoint", false, true, true},
                        {"host context", true, false, true},
                        {"component loader", true, true, false},
                        {"all three", false, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.missing);
        // Read again for each row and compared after the failed call, because TearDown checks the
        // counts of the endpoint and the context but not that of the loader.
        const std::uint32_t loaderCount = m_loader->RefCountForTesting();
        IQPluginController* controller = nullptr;
        // Called directly, since the fixture's Create always passes all three.
        EXPECT_EQ(CQCreateComponent<CQPluginController>(
                      &controller, row.endpoint ? m_endpoint : nullptr, row.context ? m_context : nullptr,
                      row.loader ? m_loader : nullptr, &m_logger, &m_factory),
                  rc::BadArgument);
        EXPECT_EQ(controller, nullptr);
        EXPECT_TRUE(m_factory.calls.empty());
        EXPECT_TRUE(m_journal.empty());
        // The references taken on the present ones are given back.
        EXPECT_EQ(m_loader->RefCountForTesting(), loaderCount);
    }
}

// The controller over the real factory, with a host that offers no
// services: construction stops at the first component that cannot be made
// (0xE001003C), its records name it, and what was made is released again
// (the proxies hold the endpoint while they live).
TEST_F(CQPluginControllerTest, TheRealFactoryStopsAtTheFirstComponentThatCannotBeMade)
{
    IQPluginController* controller = nullptr;
    EXPECT_EQ(CreatePluginController(&controller, m_endpoint, m_context, m_loader, &m_logger),
              rc::NotImplemented);
    EXPECT_EQ(controller, nullptr);
    // The test's own reference is the only one left, which shows that the proxies made before the
    // failure are gone.
    EXPECT_EQ(m_endpoint->RefCountForTesting(), 1u);

    // Only the last error record is examined, as more than one may be logged on the way out. It
    // must carry one text that isn't empty and end with the same code the caller got.
    const auto errors = RecordsAt(kOrnLogLevelError);
    ASSERT_FALSE(errors.empty());
    ASSERT_EQ(errors.back().texts.size(), 1u);
    EXPECT_FALSE(errors.back().texts[0].empty());
    EXPECT_EQ(errors.back().items.back().i32, rc::NotImplemented);
}

} // namespace
