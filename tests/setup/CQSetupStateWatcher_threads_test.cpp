/*
 * Runs a setup state watcher on a notification service obtained through the component loader under
 * a temporary machine root, with a recording storage that keeps what the watcher publishes. Tests
 * list and unlist names by signalling the service and then check the restart flag. Deliveries
 * arrive on another thread, so the checks wait for a value or use a second listener, subscribed
 * later, as a marker. Faulty or empty notifications are passed to the watcher directly.
 */
#include "setup/CQSetupStateWatcher.h"

#include "base/components/CQComponentLoader.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/machine/MachineRoot.h"
#include "setup/CQStringPairListSink.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"
#include "tests/common/TempDir.h"
#include "tests/setup/SetupStorageFakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace localsvctest;

namespace {

// Items of one notification, as the framework hands them over.
class ListItem final : public FwRefCounted<IOrnBaseItem> {
public:
    explicit ListItem(std::u16string name) : m_name(std::move(name)) {}
    FwCode GetName(IOrnString* out) override { return out->Assign(m_name.data(), m_name.size()); }
    FwCode GetValue(IOrnString* out) override { return out->Assign(u"v", 1); }

private:
    std::u16string m_name;
};

// Fails Current with failAt at that position (0xE001000E past the end).
class ListItems final : public IOrnBaseItemEnumerator {
public:
    ListItems(std::vector<std::u16string> names, std::size_t failAt = SIZE_MAX)
        : m_names(std::move(names)), m_failAt(failAt)
    {
    }
    // Makes a new item on each call, even at the same position, and its reference goes to the
    // caller. The failure position is checked before the end of the list.
    FwCode Current(IOrnBaseItem** item) override
    {
        if (m_index == m_failAt) {
            return static_cast<FwCode>(0xE0010001u);
        }
        if (m_index >= m_names.size()) {
            return static_cast<FwCode>(0xE001000Eu);
        }
        *item = new ListItem(m_names[m_index]);
        return 0;
    }
    // Succeeds even beyond the last name; the end shows up only in the next Current.
    FwCode MoveNext() override
    {
        ++m_index;
        return 0;
    }
    FwCode Reset() override
    {
        m_index = 0;
        return 0;
    }

private:
    std::vector<std::u16string> m_names;
    std::size_t m_failAt;
    std::size_t m_index = 0;
};

class CountingItemsListener final : public IOrnBaseItemsListener {
public:
    FwCode OnFrameworkItemsChanged(IOrnBaseItemEnumerator*, std::uint32_t*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_calls;
        m_changed.notify_all();
        return 0;
    }
    // Also true when the calls came before the wait, since the predicate looks at the count. After
    // ten seconds without enough calls it gives false, so a lost delivery fails the test instead
    // of hanging it.
    bool WaitCalls(int n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_calls >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
};

class SetupStateWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the loader is created, so that the loader and the module work under the
        // temporary directory from the start.
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(CreateComponentLoader(&m_loader), 0);
        void* object = nullptr;
        static const ComponentDescriptor kModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule08};
        ASSERT_EQ(m_loader->CreateObject(kModule, &object), 0);
        m_module = static_cast<IOrnBaseModule*>(object);
        void* service = nullptr;
        ASSERT_EQ(m_module->RequestNotificationService(OrnBaseServiceRequest{&service, 1}), 0);
        m_service = static_cast<IOrnBaseNotificationService*>(service);
    }
    // Takes things down in reverse order: the watcher is stopped and released while the service,
    // module and loader it was built on still exist.
    void TearDown() override
    {
        if (m_watcher != nullptr) {
            EXPECT_EQ(m_watcher->Stop(), 0);
            m_watcher->Release();
        }
        m_service->Release();
        m_module->Release();
        m_loader->Release();
        machine::SetMachineRootForTesting("");
    }
    void MakeWatcher()
    {
        m_watcher = new CQSetupStateWatcher(m_loader, &m_storage, nullptr,
                                            GetLocalStatePatchBuilderFactory<CQPatchBuilderForSetupStateWatcher>());
        ASSERT_EQ(m_watcher->ConstructionStatus(), 0);
    }
    // A signal with a value puts the name in the listing; Unlist removes it by signalling a null
    // value of length 0.
    void List(const char16_t* name) { ASSERT_EQ(m_service->Signal(name, u"1", 1, nullptr), 0); }
    void Unlist(const char16_t* name) { ASSERT_EQ(m_service->Signal(name, nullptr, 0, nullptr), 0); }

    TempDir m_root;
    CQComponentLoader* m_loader = nullptr;
    IOrnBaseModule* m_module = nullptr;
    IOrnBaseNotificationService* m_service = nullptr;
    RecordingStorage m_storage;
    CQSetupStateWatcher* m_watcher = nullptr;
};

TEST_F(SetupStateWatcherTest, StartPublishesListingAndFollowsLaterChanges)
{
    // A change made before the watcher subscribed may still reach it (its
    // delivery is queued): the checks wait for values, not for counts.
    List(u"qev_setup");
    MakeWatcher();
    ASSERT_EQ(m_watcher->Start(), 0);
    // Needs no wait: Start publishes the current listing itself before it returns, and only later
    // changes come through the delivery thread.
    ASSERT_GE(m_storage.Count(), 1u);
    EXPECT_EQ(m_storage.LastRestartNeeded(), 1);

    Unlist(u"qev_setup");
    EXPECT_TRUE(m_storage.WaitRestartNeeded(0));

    List(u"qev_setup");
    EXPECT_TRUE(m_storage.WaitRestartNeeded(1));
}

TEST_F(SetupStateWatcherTest, NamesDifferingInCaseOrLengthDoNotCount)
{
    // The name is compared exactly, so a different case, one character more and one character less
    // all leave the flag at 0.
    List(u"QEV_SETUP");
    List(u"qev_setup2");
    List(u"qev_setu");
    MakeWatcher();
    ASSERT_EQ(m_watcher->Start(), 0);
    EXPECT_EQ(m_storage.LastRestartNeeded(), 0);
}

// A notification about another item leaves a pending restart in place: the
// flag comes from the listing, not from what the notification names.
TEST_F(SetupStateWatcherTest, ChangeOfAnotherItemKeepsPendingRestart)
{
    List(u"qev_setup");
    MakeWatcher();
    ASSERT_EQ(m_watcher->Start(), 0);
    // Listeners are told in subscription order on one delivery thread: once
    // the later listener saw the change, the watcher has published it.
    CountingItemsListener later;
    IFwRefCounted* token = nullptr;
    ASSERT_EQ(m_service->Subscribe(&later, &token), 0);
    const std::size_t before = m_storage.Count();
    List(u"other_item");
    ASSERT_TRUE(later.WaitCalls(1));
    token->Release();
    EXPECT_GT(m_storage.Count(), before);
    EXPECT_EQ(m_storage.LastRestartNeeded(), 1);

    std::uint32_t word = 0;
    // A notification without items, given directly to the watcher. The listing still holds
    // "qev_setup", so the flag stays 1 although nothing here names it.
    ListItems empty({});
    EXPECT_EQ(m_watcher->OnFrameworkItemsChanged(&empty, &word), 0);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    EXPECT_EQ(m_storage.LastRestartNeeded(), 1);
}

TEST_F(SetupStateWatcherTest, EnumeratorFailureMidwayStillPublishes)
{
    MakeWatcher();
    ASSERT_EQ(m_watcher->Start(), 0);
    const std::size_t before = m_storage.Count();
    std::uint32_t word = 0;
    // Reading stops at position 1, after "a", so "qev_setup" is never reached. The flag would be 0
    // in either case, because it is taken from the listing, which is empty; what counts is that
    // the call succeeds and publishes once.
    ListItems failing({u"a", u"b", u"qev_setup"}, 1);
    EXPECT_EQ(m_watcher->OnFrameworkItemsChanged(&failing, &word), 0);
    EXPECT_EQ(m_storage.Count(), before + 1);
    EXPECT_EQ(m_storage.LastRestartNeeded(), 0);
}

TEST_F(SetupStateWatcherTest, FailingPublicationEndsStartWithoutSubscription)
{
    MakeWatcher();
    m_storage.FailWith(static_cast<OrnCode>(0xE0010001u));
    EXPECT_EQ(m_watcher->Start(), static_cast<OrnCode>(0xE0010001u));
    // Publication works again from here on, so a watcher that had stayed subscribed would raise
    // the count and be noticed.
    m_storage.FailWith(0);
    const std::size_t before = m_storage.Count();
    // Listeners are told in the order they subscribed, on one delivery
    // thread: once this later listener saw the change, a subscribed watcher
    // would have published it.
    CountingItemsListener later;
    IFwRefCounted* token = nullptr;
    ASSERT_EQ(m_service->Subscribe(&later, &token), 0);
    List(u"qev_setup");
    ASSERT_TRUE(later.WaitCalls(1));
    token->Release();
    EXPECT_EQ(m_storage.Count(), before);
    EXPECT_EQ(m_watcher->Stop(), 0);
}

TEST_F(SetupStateWatcherTest, StopWithoutStartAndRequestNotification)
{
    MakeWatcher();
    EXPECT_EQ(m_watcher->Stop(), 0);
    ASSERT_EQ(m_watcher->Start(), 0);
    const std::size_t before = m_storage.Count();
    // Asking again makes the service tell every listener once more.
    EXPECT_EQ(m_watcher->GetServiceInterface()->RequestNotification(), 0);
    ASSERT_TRUE(m_storage.WaitCount(before + 1));
}

TEST_F(SetupStateWatcherTest, MissingPartsGiveBadArgument)
{
    CQSetupStateWatcher* watcher = new CQSetupStateWatcher(nullptr, &m_storage, nullptr,
                                                           GetLocalStatePatchBuilderFactory<CQPatchBuilderForSetupStateWatcher>());
    // The refused object can still be stopped, and it is released here by hand because TearDown
    // only looks after m_watcher.
    EXPECT_EQ(watcher->ConstructionStatus(), static_cast<OrnCode>(0xE0010002u));
    EXPECT_EQ(watcher->Stop(), 0);
    watcher->Release();
}

TEST(StringPairListSinkTest, AddKeepsEarlierPairsOnFailingGetter)
{
    // Gives its name and then fails on the value, so the sink has half a pair in hand when it must
    // give up.
    class BadItem final : public FwRefCounted<IOrnBaseItem> {
    public:
        FwCode GetName(IOrnString* out) override { return out->Assign(u"n", 1); }
        FwCode GetValue(IOrnString*) override { return static_cast<FwCode>(0xE0010001u); }
    };
    OrnVector<StringPair> pairs;
    CQStringPairListSink sink(pairs);
    ASSERT_EQ(sink.Reserve(2), 0);
    EXPECT_GE(pairs.Capacity(), 2u);
    ListItem good(u"first");
    // The items live on the stack. The extra reference keeps their count above zero if the sink
    // releases what it is given, so they are not deleted.
    good.AddRef();
    ASSERT_EQ(sink.Add(&good), 0);
    BadItem bad;
    bad.AddRef();
    EXPECT_EQ(sink.Add(&bad), static_cast<FwCode>(0xE0010001u));
    ASSERT_EQ(pairs.Size(), 1u);
    EXPECT_EQ(std::u16string(pairs[0].first.Data()), u"first");
    EXPECT_EQ(std::u16string(pairs[0].second.Data()), u"v");
}

} // namespace
