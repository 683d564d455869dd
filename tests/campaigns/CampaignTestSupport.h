// Helpers of the campaign engine tests: a scripted clock, a live document
// behind the data storage's interface, a framework object whose answers the
// test sets, a recording one-shot timer, a host context with an on/off
// service, an endpoint that records subscriptions and notifications, the
// factories that put them into the engine's parts, and a fixture of an
// engine built from them.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/core/OrnInterface.h"
#include "campaigns/CampaignHelpers.h"
#include "campaigns/CQCampaignEngine.h"
#include "campaigns/CQCampaignEngineFactory.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDocStore.h"
#include "document/JsonText.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "storage/CQStorageOperations.h"
#include "storage/IQDataStorage.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace camptest {

// 2026-01-01 00:00:00 UTC.
constexpr std::uint64_t kStartTime = 134116992000000000ull;
// One minute in 100-ns units: 60 * 10,000,000.
constexpr std::uint64_t kMinute = 600000000ull;

// Lossy on purpose of plain output: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate
// pair gives two. Comparisons on the result are exact only for ASCII text.
inline std::string Narrow16(std::u16string_view text)
{
    std::string out;
    for (const char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Widens char by char without decoding UTF-8, so the text passed in has to be ASCII.
inline std::u16string Wide(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

// Reads the time through a reference, so clocks made over the same atomic move together when the
// test stores a new time. That atomic must outlive the clock.
class ScriptedClock final : public OrnSystemClock {
public:
    explicit ScriptedClock(std::atomic<std::uint64_t>& now) : m_now(now) {}
    OrnCode GetTime(std::uint64_t& out) override
    {
        out = m_now.load();
        return rc::Ok;
    }
    OrnCode GetTimeStruct(OrnTimeStruct& out) override { return OrnConvertOrnTimeToStruct(m_now.load(), out); }

private:
    std::atomic<std::uint64_t>& m_now;
};

// The live document with its notifier; changes go in through Insert, as
// the data storage applies them.
class TestDataStorage final : public IQDataStorage {
public:
    // Reset comes before the first Diff or Insert. The check is an EXPECT because the ASSERT
    // macros return from the function, which a constructor does not allow.
    TestDataStorage()
    {
        EXPECT_EQ(operations.Reset(nullptr), rc::Ok);
    }
    // The notifier is stopped while the store it points to still exists; the members are destroyed
    // only after this body.
    ~TestDataStorage() override { EXPECT_EQ(notifier.Stop(), rc::Ok); }
    CQDocStore* GetDocStore() override { return &store; }
    CQChangeNotifier* GetChangeNotifier() override { return &notifier; }
    OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        // Counted before the scripted failure is looked at, so applied includes refused calls. A
        // refused call leaves the document unchanged.
        applied.fetch_add(1);
        if (OrnFailed(failApply.load())) {
            return failApply.load();
        }
        CQDataNode result;
        return operations.Insert(changeSet, result, 0, false);
    }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }

    // Sets document facts: lines "a/b/c" as TreeOf reads them, below the
    // current document (what exists keeps its revision).
    void Set(const std::vector<std::string>& lines)
    {
        // Diff reduces the wanted tree to what the document lacks, and only that is inserted. A
        // failing ASSERT here leaves this method only; the calling test goes on.
        CQDataNode change;
        ASSERT_EQ(operations.Diff(TreeOf(lines), change), rc::Ok);
        CQDataNode result;
        ASSERT_EQ(operations.Insert(change, result, 0, false), rc::Ok);
    }

    // One path of keys (any text, blanks included) made present.
    void SetPath(const std::vector<std::u16string>& keys)
    {
        // Builds the chain of nodes directly, each key one level below the one before: {a, b}
        // gives top, then a, then b. No line is parsed, so a key is taken exactly as given.
        CQDataNode top;
        top.type = 2;
        CQDataNode* node = &top;
        for (const std::u16string& key : keys) {
            CQDataNode& child = node->children[key];
            child.type = 2;
            node = &child;
        }
        CQDataNode change;
        ASSERT_EQ(operations.Diff(top, change), rc::Ok);
        CQDataNode result;
        ASSERT_EQ(operations.Insert(change, result, 0, false), rc::Ok);
    }

    CQDataNode Document()
    {
        // Copies the whole tree inside the store's critical section, so the result is one
        // consistent state and later inserts do not change it.
        CQDataNode out;
        EXPECT_EQ(store.criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store.root), rc::Ok);
        EXPECT_EQ(store.criticalSection.Leave(), rc::Ok);
        return out;
    }

    // The node at the path ("qev/devices/..."), or null.
    static const CQDataNode* Find(const CQDataNode& top, const std::vector<std::u16string>& keys)
    {
        // With no keys the answer is the top node itself. The pointer leads into the caller's tree
        // and is valid only while that tree lives.
        const CQDataNode* node = &top;
        for (const std::u16string& key : keys) {
            const auto it = node->children.find(key);
            if (it == node->children.end()) {
                return nullptr;
            }
            node = &it->second;
        }
        return node;
    }

    // Keys below .../local_data/local_data/ocm/ocm/<member>.
    std::vector<std::string> OcmKeys(const std::u16string& member)
    {
        // The copy needs a name that lasts to the end of the method, since the node found below
        // points into it. A missing member and one without children both give an empty list.
        const CQDataNode doc = Document();
        const CQDataNode* node = Find(doc, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm",
                                            u"ocm", member});
        std::vector<std::string> keys;
        if (node != nullptr) {
            for (const auto& [key, child] : node->children) {
                keys.push_back(Narrow16(key));
            }
        }
        return keys;
    }
    // The published campaign ids (the keys below "campaigns").
    std::vector<std::string> Published() { return OcmKeys(u"campaigns"); }
    std::string OcmScalar(const std::vector<std::u16string>& below)
    {
        const CQDataNode doc = Document();
        std::vector<std::u16string> path{u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm", u"ocm"};
        path.insert(path.end(), below.begin(), below.end());
        const CQDataNode* node = Find(doc, path);
        const std::u16string* text = node == nullptr ? nullptr : node->ScalarText();
        return text == nullptr ? "<none>" : Narrow16(*text);
    }

    // The order of these members matters: operations takes the addresses of the three above it, so
    // they are constructed before it and destroyed after it.
    TestOperationsFactory factory;
    CQDocStore store;
    CQChangeNotifier notifier{&store};
    CQStorageOperations operations{&store, &notifier, nullptr, &factory};
    std::atomic<int> applied{0};
    // Set to a failure code, this makes ApplyTree refuse each change until it is set back.
    std::atomic<OrnCode> failApply{rc::Ok};
};

// The lock guards the scripted answers and the counters. They are public, so a test that touches
// them while an engine may be calling has to take the lock itself.
class FakeFramework final : public FwRefCounted<IOrnBaseFrameworkObject> {
public:
    FwCode QueryDisplayLimit(std::uint32_t* value) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++queries;
        *value = limitValue;
        return queryCode;
    }
    FwCode RequestDisplay() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++requests;
        // Each queued code serves one request, and an empty queue means 0: with one failure
        // queued, the first request fails and the second succeeds.
        if (requestCodes.empty()) {
            return 0;
        }
        const FwCode code = requestCodes.front();
        requestCodes.pop_front();
        return code;
    }
    FwCode RegisterSink(IOrnBaseFrameworkSink*, IFwRefCounted**) override { return rc::NotImplemented; }

    std::mutex lock;
    std::uint32_t limitValue = 0;
    FwCode queryCode = 0;
    std::deque<FwCode> requestCodes;
    int queries = 0;
    int requests = 0;
};

// Records every arming instead of arming the timer service.
class RecordingTimer final : public OrnTimer {
public:
    // The list and its mutex belong to the factory that makes the timer, so the factory must
    // outlive it. The callback is kept here as well so that Callback() can hand it out.
    explicit RecordingTimer(IOrnTimerCallback* callback, std::vector<std::int32_t>* armed, std::mutex* lock)
        : OrnTimer(callback), m_callback(callback), m_armed(armed), m_lock(lock)
    {
    }
    OrnCode Arm(std::int32_t ms) override
    {
        // Nothing fires later: after an arming, the test has to call the callback itself when it
        // wants the timer to expire.
        std::lock_guard<std::mutex> guard(*m_lock);
        m_armed->push_back(ms);
        return rc::Ok;
    }
    IOrnTimerCallback* Callback() const { return m_callback; }

private:
    IOrnTimerCallback* m_callback;
    std::vector<std::int32_t>* m_armed;
    std::mutex* m_lock;
};

// Makes recording timers unless realTimers is set, and scripted clocks over the time given to the
// constructor.
class TestTimerFactory final : public CQCampaignTimerFactory {
public:
    explicit TestTimerFactory(std::atomic<std::uint64_t>& now) : m_now(now) {}
    OrnCode CreateTimer(OrnTimer** out, IOrnTimerCallback* callback) override
    {
        // The flag is read when a timer is created, so it must be set before that. Real timers
        // leave armed and lastCallback as they were.
        if (realTimers) {
            return CQCampaignTimerFactory::CreateTimer(out, callback);
        }
        auto* timer = new RecordingTimer(callback, &armed, &lock);
        // Only the newest timer's callback is kept; creating another timer replaces it.
        lastCallback = callback;
        *out = timer;
        return rc::Ok;
    }
    OrnCode CreateClock(OrnSystemClock** out) override
    {
        // A scripted failure returns before the output is written.
        if (OrnFailed(clockCode)) {
            return clockCode;
        }
        *out = new ScriptedClock(m_now);
        return rc::Ok;
    }
    // Returns a copy taken under the lock, because a timer may be armed on another thread while
    // the test looks.
    std::vector<std::int32_t> Armed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return armed;
    }
    bool realTimers = false;
    OrnCode clockCode = rc::Ok;
    std::mutex lock;
    std::vector<std::int32_t> armed;
    IOrnTimerCallback* lastCallback = nullptr;

private:
    std::atomic<std::uint64_t>& m_now;
};

// Replaces the engine's clock and timer. Both follow the one value now, so a single store moves
// the time for the engine and for its timer alike.
class TestEngineFactory final : public CQCampaignEngineFactory {
public:
    TestEngineFactory() = default;
    OrnCode CreateClock(OrnSystemClock** out) override
    {
        // As the product's factory: no memory is a code, not an exception.
        *out = new (std::nothrow) ScriptedClock(now);
        return *out != nullptr ? rc::Ok : rc::OutOfMemory;
    }
    OrnCode CreateTimer(CQCampaignTimer** out, IQCampaignChangeListener* owner, OrnLogger* logger) override
    {
        // Counts attempts, so a creation that fails is included.
        timersMade.fetch_add(1);
        return CQCreateComponent<CQCampaignTimer>(out, owner, logger, &timers);
    }
    std::atomic<int> timersMade{0};
    // Declared before timers, which keeps a reference to it.
    std::atomic<std::uint64_t> now{kStartTime};
    TestTimerFactory timers{now};
};

// The host's on/off service: the test switches it and tells the listener.
class FakeStateService final : public OrnRefCounted<IQHostStateService> {
public:
    // There is one listener slot: a later registration replaces the earlier listener. Releasing
    // the registration object empties the slot.
    OrnCode RegisterListener(IQHostStateListener* l, IOrnRefCounted** registration) override
    {
        listener = l;
        *registration = new Registration(this);
        return rc::Ok;
    }
    OrnCode GetState(std::uint32_t* state) override
    {
        *state = on.load() ? 1 : 0;
        return rc::Ok;
    }
    OrnCode Switch(bool value)
    {
        // The state is stored before the listener is told, so a listener that calls GetState from
        // its callback sees the new value. A listener must be registered before Switch is called.
        on.store(value);
        return value ? listener.load()->OnStateOn() : listener.load()->OnStateOff();
    }
    std::atomic<bool> on{true};
    std::atomic<IQHostStateListener*> listener{nullptr};

private:
    // Holds a plain pointer to the service without a reference, so the service must outlive its
    // registrations.
    class Registration final : public OrnRefCounted<IOrnRefCounted> {
    public:
        explicit Registration(FakeStateService* s) : m_service(s) {}
        ~Registration() override { m_service->listener.store(nullptr); }

    private:
        FakeStateService* m_service;
    };
};

class FakeHostContext final : public OrnRefCounted<IQHostContext> {
public:
    // The context owns the first reference to the service and gives it back in its destructor. A
    // client that queried the service holds its own reference.
    FakeHostContext() : state(new FakeStateService) {}
    ~FakeHostContext() override { state->Release(); }
    OrnCode QueryService(const OrnGuid& iid, IOrnRefCounted** service) override
    {
        if (iid != kIidQHostStateService) {
            return rc::NotImplemented;
        }
        // The caller receives a reference of its own and has to release it.
        state->AddRef();
        *service = state;
        return rc::Ok;
    }
    FakeStateService* state;
};

// Keeps request handlers by id and counts notifications by id.
class RecordingEndpoint final : public OrnRefCounted<IQHostMessageEndpoint> {
public:
    OrnCode Connect(std::uint32_t, const GUID&, std::uint32_t) override { return rc::NotImplemented; }
    OrnCode SendNotification(IQHostMessage& message, const GUID*) override
    {
        // The message is recorded before the scripted code is returned, so a notification answered
        // with a failure counts too. Entry i of targets belongs to entry i of notifications.
        std::lock_guard<std::mutex> guard(lock);
        notifications.push_back(message.GetId());
        targets.push_back(message.GetTarget());
        return notificationCode;
    }
    OrnCode SendRequest(IQHostMessage&, const GUID*, ornmsg::IOrnMsgAbort*) override { return rc::NotImplemented; }
    OrnCode SubscribeNotification(std::uint32_t, IQHostNotificationListener*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
    OrnCode RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler* handler, IQSubscription** out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The map keeps a bare pointer; the entry goes when its subscription is destroyed, so the
        // handler must live at least until then.
        handlers[id] = handler;
        *out = new Subscription(this, id);
        return rc::Ok;
    }
    OrnCode SubscribeChannelEvents(IQChannelEventListener*, IQSubscription**) override { return rc::NotImplemented; }

    // Null when nothing is registered under the id. The lock is released on return, so the test
    // must keep the subscription alive while it uses the pointer.
    IQHostRequestHandler* Handler(std::uint32_t id)
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = handlers.find(id);
        return it == handlers.end() ? nullptr : it->second;
    }
    std::size_t Notifications()
    {
        std::lock_guard<std::mutex> guard(lock);
        return notifications.size();
    }

    std::mutex lock;
    std::map<std::uint32_t, IQHostRequestHandler*> handlers;
    std::vector<std::uint32_t> notifications;
    std::vector<std::uint32_t> targets;
    OrnCode notificationCode = rc::Ok;

private:
    class Subscription final : public OrnRefCounted<IQSubscription> {
    public:
        Subscription(RecordingEndpoint* e, std::uint32_t id) : m_endpoint(e), m_id(id) {}
        // Takes the endpoint's lock, which is not recursive: releasing a subscription while
        // holding that lock would deadlock.
        ~Subscription() override
        {
            std::lock_guard<std::mutex> guard(m_endpoint->lock);
            m_endpoint->handlers.erase(m_id);
        }
        std::uint64_t GetSubscriber() const override { return 0; }
        std::uint64_t GetTag() const override { return m_id; }

    private:
        RecordingEndpoint* m_endpoint;
        std::uint32_t m_id;
    };
};

// Counts the change notices of a part and lets a test wait for them.
class CountingListener final : public IQCampaignChangeListener {
public:
    OrnCode OnCampaignInputChanged() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Changed under the same lock that the wait uses, so a notice cannot slip in between a
        // waiter's check and its sleep.
        ++m_calls;
        m_changed.notify_all();
        return rc::Ok;
    }
    // The count runs from construction, not from the start of the wait: WaitFor(1) returns at once
    // if a notice has already come. To wait for a fresh one, pass a number above Calls(). False
    // means the limit passed first.
    bool WaitFor(int calls, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_calls >= calls; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
};

// A clock source for testing a part alone, with its own time that starts at kStartTime and stands
// still until the test changes it.
class ClockSource final : public IQCampaignClockSource {
public:
    OrnCode CreateClock(OrnSystemClock** out) override
    {
        // As the product's factory: no memory is a code, not an exception.
        *out = new (std::nothrow) ScriptedClock(now);
        return *out != nullptr ? rc::Ok : rc::OutOfMemory;
    }
    std::atomic<std::uint64_t> now{kStartTime};
};

// The caller owns the loader and must release it. A failed creation is recorded as a test failure
// and the pointer is returned regardless.
inline CQComponentLoader* MakeLoader()
{
    CQComponentLoader* loader = nullptr;
    EXPECT_EQ(CreateComponentLoader(&loader), rc::Ok);
    return loader;
}

// Writes the framework's campaigns document the way a download would:
// a temporary file renamed over the old one.
inline void WriteCampaignsDocument(const std::string& root, const std::string& text)
{
    // The path goes to a shell inside single quotes, so the root must not contain a single quote.
    const std::string folder = root + "/framework/ravoredurer";
    std::system(("mkdir -p '" + folder + "'").c_str());
    {
        // The inner block closes the stream, and so flushes the text, before the rename; otherwise
        // a reader could find an incomplete document.
        std::ofstream f(folder + "/campaigns.json.tmp", std::ios::binary);
        f << text;
    }
    // On POSIX a rename replaces the target in one step, so a reader opens either the old document
    // or the new one.
    std::rename((folder + "/campaigns.json.tmp").c_str(), (folder + "/campaigns.json").c_str());
}

// An initialised engine over the test's own machine root, storage, endpoint,
// host and factory.
class CampaignEngineFixture : public ::testing::Test {
protected:
    // A derived fixture that needs facts in the document from the start must set them before
    // calling this, as Init runs here.
    void SetUp() override
    {
        engine = new CQCampaignEngine(loader, nullptr, endpoint, &storage, host, &factory);
        // Construction cannot return a code, so its result is asked for separately, and Init is
        // called only if it succeeded.
        ASSERT_EQ(engine->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(engine->Init(), rc::Ok);
    }
    void TearDown() override
    {
        // The engine goes first, while the parts handed to it still exist. Storage and factory are
        // members and are destroyed only after TearDown.
        engine->Release();
        endpoint->Release();
        host->Release();
        loader->Release();
    }

    // Members are constructed in this order, so the machine exists before the loader is made and
    // is destroyed last.
    ScratchMachine machine;
    CQComponentLoader* loader = MakeLoader();
    TestDataStorage storage;
    RecordingEndpoint* endpoint = new RecordingEndpoint;
    FakeHostContext* host = new FakeHostContext;
    TestEngineFactory factory;
    CQCampaignEngine* engine = nullptr;
};

// The text must be ASCII, since Wide does not decode. A parse failure marks the test as failed
// with the text in the message, but the value is still returned and the test goes on.
inline CQJsonValue Json(std::string_view text)
{
    CQJsonValue value;
    EXPECT_EQ(ParseJson(value, Wide(text)), rc::Ok) << text;
    return value;
}

} // namespace camptest
