/*
 * Checks a store of named values that tells subscribers about its changes. Signal sets or removes
 * an item or asks for a repeat, ListItems copies the items into a sink, and subscribed listeners
 * get an enumerator over what is listed. Sync sinks are a separate channel, woken by
 * AccountChanged and not by items. Items and registrations belong to the machine root and not to
 * one service object, so several tests work through two objects. Calls can come from another
 * thread, so tests wait for them before they compare.
 */
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseNotificationService.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using ornbasetest::Ref;
using ornbasetest::TextOut;
using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Collects a listing as name and value pairs, and can be told to refuse an item so that the error
// path of ListItems can be tried.
class PairSink final : public IOrnBasePairListSink {
public:
    FwCode Add(IOrnBaseItem* item) override
    {
        // Compares with the number of pairs already taken: failAt 1 accepts the first item and
        // refuses the second, and -1 refuses none.
        if (failAt >= 0 && static_cast<int>(pairs.size()) == failAt) {
            return fwrc::OutOfMemory;
        }
        TextOut name;
        TextOut value;
        if (FwCode rc = item->GetName(&name); OrnFailed(rc)) {
            return rc;
        }
        if (FwCode rc = item->GetValue(&value); OrnFailed(rc)) {
            return rc;
        }
        pairs.emplace_back(name.text, value.text);
        return fwrc::Ok;
    }
    FwCode Reserve(std::uint32_t count) override
    {
        reserved = static_cast<int>(count);
        return fwrc::Ok;
    }
    Pairs pairs;
    // -1 means Reserve was not called, which differs from a reserved count of 0.
    int reserved = -1;
    int failAt = -1;
};

// Records what each notification listed, walking the enumerator the way the
// install executor does: reset, current, move next, current...
class RecordingListener final : public IOrnBaseItemsListener {
public:
    FwCode OnFrameworkItemsChanged(IOrnBaseItemEnumerator* items, std::uint32_t* word) override
    {
        *word = 0xFFFFFFFF;
        // Filled without the lock, which is taken only to publish the finished listing; a waiting
        // test does not see half of it.
        Pairs seen;
        FwCode rc = items->Reset();
        // Any failing code ends the walk and is kept, so the test can tell a proper end from an
        // error on the way.
        while (OrnSucceeded(rc)) {
            IOrnBaseItem* item = nullptr;
            rc = items->Current(&item);
            if (OrnFailed(rc)) {
                break;
            }
            TextOut name;
            TextOut value;
            item->GetName(&name);
            item->GetValue(&value);
            // Current hands out a reference, which has to be given back for each item.
            item->Release();
            seen.emplace_back(name.text, value.text);
            rc = items->MoveNext();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Both lists grow under one lock, so entry n - 1 of each belongs to the same call.
        m_endCodes.push_back(rc);
        m_calls.push_back(std::move(seen));
        m_cv.notify_all();
        return fwrc::Ok;
    }
    // The listing of the n-th call (1-based), waiting for it.
    Pairs Call(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition looks at the number of calls so far, so a call that arrived before the
        // wait is not missed. After 20 seconds the test is marked as failed and gets an empty
        // listing.
        if (!m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_calls.size() >= n; })) {
            ADD_FAILURE() << "no call " << n;
            return {};
        }
        // The walk must have stopped because the items ran out.
        EXPECT_EQ(m_endCodes[n - 1], fwrc::EndOfEnumeration);
        return m_calls[n - 1];
    }
    std::size_t Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Pairs> m_calls;
    std::vector<FwCode> m_endCodes;
};

// Counts sync requests. With answers set to false it denies its interface, which must make the
// registration fail.
class SyncSink final : public IOrnBaseSyncSink {
public:
    explicit SyncSink(bool answers) : m_answers(answers) {}
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) override
    {
        const bool ok = m_answers && id == kIdOrnBaseSyncSink;
        *found = ok ? 1 : 0;
        // A matching id with a version above 1 sets found but still returns null; found speaks for
        // the id alone.
        return ok && version <= 1 ? this : nullptr;
    }
    FwCode RequestSync() override
    {
        if (releaseInside != nullptr) {
            // Done before the call is counted, so a test that wakes from counter.WaitFor can read
            // the token without racing with this reset.
            releaseInside->Reset(); // must not wait for this very call
        }
        return counter.OnChanged();
    }
    ornbasetest::CountingSink counter;
    Ref<IFwRefCounted>* releaseInside = nullptr;

private:
    bool m_answers;
};

class OrnBaseNotificationServiceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->RequestNotificationService({m_service.OutVoid(), 1}), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Lists through the current m_service, which a test may have replaced. The reserved count must
    // equal the number of pairs, so even an empty listing has to call Reserve with 0.
    Pairs List()
    {
        PairSink sink;
        bool valid = false;
        EXPECT_EQ(m_service->ListItems(&valid, &sink), fwrc::Ok);
        EXPECT_TRUE(valid);
        EXPECT_EQ(sink.reserved, static_cast<int>(sink.pairs.size()));
        return sink.pairs;
    }

    // Declared first and so destroyed last, after the service and the module are released.
    TempDir m_root;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseNotificationService> m_service;
};

TEST_F(OrnBaseNotificationServiceThreads, SignalsListAndRemoveItems)
{
    EXPECT_TRUE(List().empty());
    ASSERT_EQ(m_service->Signal(u"qev_setup", u"1", 1, nullptr), fwrc::Ok);
    ASSERT_EQ(m_service->Signal(u"fmw", u"a", 1, nullptr), fwrc::Ok);
    ASSERT_EQ(m_service->Signal(u"fmw", u"b", 1, nullptr), fwrc::Ok);
    // The second signal for fmw replaced its value instead of adding an item, and fmw is listed
    // before qev_setup although it was signalled later.
    EXPECT_EQ(List(), (Pairs{{u"fmw", u"b"}, {u"qev_setup", u"1"}}));
    ASSERT_EQ(m_service->Signal(u"fmw", nullptr, 0, nullptr), fwrc::Ok);
    // The number 0 removes an item, so a second removal finds none and says so.
    EXPECT_EQ(m_service->Signal(u"fmw", nullptr, 0, nullptr), fwrc::NoSuchItem);
    EXPECT_EQ(List(), (Pairs{{u"qev_setup", u"1"}}));

    const std::uint32_t two = 2;
    const std::uint32_t three = 3;
    const std::u16string huge(5000, u'x');
    // The first four rows spoil the request without a name, which needs number 1, no value and an
    // argument of 2. The others spoil a named signal: an empty name, a missing value, the number
    // 2, and a name or value of 5000 units.
    struct {
        const char16_t* name;
        const char16_t* value;
        std::uint32_t number;
        const std::uint32_t* argument;
        FwCode expected;
    } const refused[] = {
        {nullptr, nullptr, 1, &three, fwrc::BadArgument},
        {nullptr, nullptr, 0, &two, fwrc::BadArgument},
        {nullptr, nullptr, 1, nullptr, fwrc::BadArgument},
        {nullptr, u"v", 1, &two, fwrc::BadArgument},
        {u"", u"v", 1, nullptr, fwrc::BadArgument},
        {u"n", nullptr, 1, nullptr, fwrc::BadArgument},
        {u"n", u"v", 2, nullptr, fwrc::BadArgument},
        {huge.c_str(), u"v", 1, nullptr, fwrc::LimitExceeded},
        {u"n", huge.c_str(), 1, nullptr, fwrc::LimitExceeded},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(m_service->Signal(c.name, c.value, c.number, c.argument), c.expected) << c.number;
    }
    EXPECT_EQ(List(), (Pairs{{u"qev_setup", u"1"}})) << "a refused signal changes nothing";

    // A failing sink ends the listing with its code and an invalid flag.
    ASSERT_EQ(m_service->Signal(u"fmw", u"b", 1, nullptr), fwrc::Ok);
    PairSink failing;
    // Two items are listed by now, so the first is accepted and the second fails. valid starts as
    // true to show that it gets cleared.
    failing.failAt = 1;
    bool valid = true;
    EXPECT_EQ(m_service->ListItems(&valid, &failing), fwrc::OutOfMemory);
    EXPECT_FALSE(valid);
}

TEST_F(OrnBaseNotificationServiceThreads, ListenersHearEveryItemListedAfterAChange)
{
    RecordingListener listener;
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_service->Subscribe(&listener, token.Out()), fwrc::Ok);

    // Another module object's service shares the items and the listeners.
    Ref<IOrnBaseModule> other;
    ASSERT_EQ(ornbasetest::CreateModule(other.Out(), kIidOrnBaseModule08), fwrc::Ok);
    Ref<IOrnBaseNotificationService> otherService;
    ASSERT_EQ(other->RequestNotificationService({otherService.OutVoid(), 1}), fwrc::Ok);
    ASSERT_EQ(otherService->Signal(u"qev_setup", u"1", 1, nullptr), fwrc::Ok);
    // Waiting for each call before the next signal ties every listing to one change.
    EXPECT_EQ(listener.Call(1), (Pairs{{u"qev_setup", u"1"}}));

    ASSERT_EQ(m_service->Signal(u"qev_setup", nullptr, 0, nullptr), fwrc::Ok);
    // Removing the last item is still a change: the listener is called with an empty listing.
    EXPECT_EQ(listener.Call(2), Pairs{});

    // Asking again re-sends what is listed.
    ASSERT_EQ(m_service->Signal(u"fmw", u"x", 1, nullptr), fwrc::Ok);
    EXPECT_EQ(listener.Call(3), (Pairs{{u"fmw", u"x"}}));
    const std::uint32_t two = 2;
    // No name, no value, number 1 and an argument of 2 form the request to send again; it comes
    // through the other object and still reaches this listener.
    ASSERT_EQ(otherService->Signal(nullptr, nullptr, 1, &two), fwrc::Ok);
    EXPECT_EQ(listener.Call(4), (Pairs{{u"fmw", u"x"}}));

    token.Reset();
    RecordingListener late;
    Ref<IFwRefCounted> lateToken;
    ASSERT_EQ(m_service->Subscribe(&late, lateToken.Out()), fwrc::Ok);
    ASSERT_EQ(m_service->Signal(u"fmw", u"y", 1, nullptr), fwrc::Ok);
    // The first listing heard has the new value y, so subscribing did not itself send the older x.
    // Its arrival also marks the signal as delivered before the released listener is checked.
    EXPECT_EQ(late.Call(1), (Pairs{{u"fmw", u"y"}}));
    EXPECT_EQ(listener.Calls(), 4u) << "a released token ends the notifications";
    EXPECT_EQ(m_service->Subscribe(nullptr, lateToken.Out()), fwrc::BadArgument);
}

TEST_F(OrnBaseNotificationServiceThreads, SyncSinksHearAccountChanges)
{
    SyncSink mute(false);
    Ref<IFwRefCounted> token;
    // A sink that denies its interface is refused, and no token is handed out.
    EXPECT_EQ(m_service->RegisterSyncSink(&mute, token.Out()), fwrc::NotSupported);
    EXPECT_EQ(token.Get(), nullptr);

    SyncSink sink(true);
    ASSERT_EQ(m_service->RegisterSyncSink(&sink, token.Out()), fwrc::Ok);
    // Item changes are not account changes.
    ASSERT_EQ(m_service->Signal(u"qev_setup", u"1", 1, nullptr), fwrc::Ok);
    // AccountChanged is called on the concrete class. The cast holds because the service behind
    // the interface is an OrnBaseNotificationService.
    static_cast<OrnBaseNotificationService*>(m_service.Get())->AccountChanged();
    ASSERT_TRUE(sink.counter.WaitFor(1));
    // A sink may end its registration from inside its call.
    sink.releaseInside = &token;
    static_cast<OrnBaseNotificationService*>(m_service.Get())->AccountChanged();
    ASSERT_TRUE(sink.counter.WaitFor(2));
    // The sink drops its token before it counts the call, so the token is already empty once the
    // second call has been seen.
    EXPECT_EQ(token.Get(), nullptr);
    // Two account changes make exactly two calls; had the item signal counted too, there would be
    // three.
    EXPECT_EQ(sink.counter.Calls(), 2);
}

TEST_F(OrnBaseNotificationServiceThreads, ItemsAndRegistrationsOutliveEveryServiceObject)
{
    SyncSink sink(true);
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_service->RegisterSyncSink(&sink, token.Out()), fwrc::Ok);
    ASSERT_EQ(m_service->Signal(u"qev_setup", u"1", 1, nullptr), fwrc::Ok);
    // Service and module are both released while the token is kept, so the registration has to
    // live on without them.
    m_service.Reset();
    m_module.Reset();

    IOrnBaseNotificationService* fresh = nullptr;
    ASSERT_EQ(OrnBaseNotificationService::Create(&fresh), fwrc::Ok);
    // The pointer from Create is put into m_service through Out, so List works on the new object
    // and the Ref takes over its reference.
    m_service.Out();
    *m_service.Out() = fresh;
    EXPECT_EQ(List(), (Pairs{{u"qev_setup", u"1"}}));
    static_cast<OrnBaseNotificationService*>(fresh)->AccountChanged();
    EXPECT_TRUE(sink.counter.WaitFor(1)) << "a sink registered through an earlier object is still told";
}

TEST_F(OrnBaseNotificationServiceThreads, EachMachineRootHasItsOwnItems)
{
    ASSERT_EQ(m_service->Signal(u"qev_setup", u"1", 1, nullptr), fwrc::Ok);
    TempDir otherRoot;
    // Changes the root in the middle of the test; the module and service below are made after it
    // and belong to the new folder.
    machine::SetMachineRootForTesting(otherRoot.Path());
    Ref<IOrnBaseModule> module;
    ASSERT_EQ(ornbasetest::CreateModule(module.Out()), fwrc::Ok);
    Ref<IOrnBaseNotificationService> service;
    ASSERT_EQ(module->RequestNotificationService({service.OutVoid(), 1}), fwrc::Ok);
    PairSink sink;
    bool valid = false;
    ASSERT_EQ(service->ListItems(&valid, &sink), fwrc::Ok);
    // The item signalled under the first root must not show up here.
    EXPECT_TRUE(sink.pairs.empty());
    Ref<IOrnBaseNotificationService> none;
    // Version 1 was accepted just above; version 2 of the same service is not offered.
    EXPECT_EQ(module->RequestNotificationService({none.OutVoid(), 2}), fwrc::NotSupported);
}

} // namespace
