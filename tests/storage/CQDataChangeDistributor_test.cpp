/*
 * Follows a change from OnChange to its receivers: the host gets the whole change as one record
 * through the named-object service, changed applications get their own share through the message
 * hub, the source application gets its share in the reply stream, and device record listeners are
 * called without data. The fakes keep copies of the bytes they are given, which FromRecord loads
 * back into trees for comparison. The last test puts the real hub and registry in between and
 * records at their proxies instead.
 */
#include "storage/CQDataChangeDistributor.h"

#include <gtest/gtest.h>

#include "base/streams/OrnMemoryStream.h"
#include "messaging/CQMessageHub.h"
#include "storage/StorageCodes.h"
#include "tests/storage/StorageTestSupport.h"

#include <map>

namespace {

// Reads from the stream's current position, so a stream just written must be rewound first. Bytes
// that arrive together with a failing code are kept, and a read error ends the loop just like the
// end of the data.
std::vector<std::uint8_t> AllBytes(IOrnStream* stream)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[256];
    for (;;) {
        std::uint64_t got = 0;
        const OrnCode code = stream->Read(buffer, sizeof buffer, &got);
        out.insert(out.end(), buffer, buffer + got);
        if (OrnFailed(code) || got == 0) {
            break;
        }
    }
    return out;
}

CQDataNode FromRecord(const std::vector<std::uint8_t>& bytes)
{
    CQDocSerializer serializer;
    OrnMemoryStream in(bytes.data(), bytes.size());
    CQDataNode node;
    EXPECT_EQ(serializer.LoadRecord(node, in), rc::Ok);
    // After the load the position must equal the size; a smaller position would mean that bytes
    // follow the record.
    std::uint64_t size = 0;
    std::int64_t position = 0;
    EXPECT_EQ(in.GetSize(&size), rc::Ok);
    EXPECT_EQ(in.Tell(&position), rc::Ok);
    EXPECT_EQ(static_cast<std::uint64_t>(position), size) << "exactly one record";
    return node;
}

class FakeNamedObjects final : public IOrnNamedObjectService {
public:
    OrnCode Register(std::u16string_view, const OrnConnectionId*) override { return rc::NotImplemented; }
    OrnCode Unregister(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode Notify(std::u16string_view) override { return rc::NotImplemented; }
    // Notes the attempt before it answers, so a refused blob is counted too. The bytes are read
    // during the call, so the test needs no hold on the stream.
    OrnCode SubmitBlob(std::u16string_view name, IOrnStream* stream) override
    {
        names.emplace_back(name);
        blobs.push_back(AllBytes(stream));
        return answer;
    }
    OrnCode QueryTaskStatus(std::u16string_view, const char16_t*, std::u16string*) override
    {
        return rc::NotImplemented;
    }
    std::vector<std::u16string> names;
    std::vector<std::vector<std::uint8_t>> blobs;
    OrnCode answer = rc::Ok;
};

class FakeHub final : public IQMessageHub {
public:
    OrnCode Register(OrnStringRefBase<char16_t>, const GUID*) override { return rc::NotImplemented; }
    OrnCode Unregister(OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode NotifyActionHandlers() override { return rc::NotImplemented; }
    OrnCode WakeActionHandlers() override { return rc::NotImplemented; }
    OrnCode Post(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    OrnCode Send(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    // order lists the attempts including failed ones; sent keeps just the last bytes per endpoint.
    OrnCode SendBlob(OrnStringRefBase<char16_t> name, IOrnStream* blob) override
    {
        const std::u16string endpoint(name.data, name.length);
        order.push_back(endpoint);
        sent[endpoint] = AllBytes(blob);
        return endpoint == failingEndpoint ? rc::HubNameNotRegistered : rc::Ok;
    }
    OrnCode Call(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>, IOrnString*, IOrnString*) override
    {
        return rc::NotImplemented;
    }
    OrnCode NotifyInstaller() override { return rc::NotImplemented; }
    std::vector<std::u16string> order;
    std::map<std::u16string, std::vector<std::uint8_t>> sent;
    std::u16string failingEndpoint;
};

// Answers with a failure, so a test that expects rc::Ok from OnChange also shows that a listener's
// answer does not count.
class CountingListener final : public IQDeviceRecordListener {
public:
    OrnCode OnDeviceRecordChanged() override
    {
        ++calls;
        return rc::IoFailed; // ignored by the distributor
    }
    int calls = 0;
};

// The distributor is reference counted, so the unique_ptr gives back its reference instead of
// deleting the object.
struct DistributorReleaser {
    void operator()(CQDataChangeDistributor* d) const { d->Release(); }
};

class DataChangeDistributorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(distributor->ConstructionStatus(), rc::Ok); }

    // The fakes stand before the distributor that is given their addresses: members are destroyed
    // in reverse, so the distributor goes first.
    FakeNamedObjects named;
    FakeHub hub;
    std::unique_ptr<CQDataChangeDistributor, DistributorReleaser> distributor{
        new CQDataChangeDistributor(&named, &hub, nullptr)};
};

// The local_data leaf belongs to no application, so it tells the host's full record from the
// applications' shares.
const std::vector<std::string> kTwoApps = {"qev/devices/local/apps/a/v/1", "qev/devices/local/apps/b/v/2",
                                           "qev/devices/local/local_data/local_data/linked/true"};

TEST_F(DataChangeDistributorTest, HostGetsOneRecordOfTheWholeChange)
{
    const CQDataNode change = TreeOf(kTwoApps);
    // Without a source or reply stream the host's record must match the change line by line,
    // local_data included.
    ASSERT_EQ(distributor->OnChange(change, {}, nullptr), rc::Ok);
    ASSERT_EQ(named.blobs.size(), 1u);
    EXPECT_EQ(named.names[0], u"");
    EXPECT_EQ(Flatten(FromRecord(named.blobs[0])), Flatten(change));
}

// The source's own share goes into its reply stream; every other changed
// application gets its share alone, through the hub.
TEST_F(DataChangeDistributorTest, SourceGetsItsShareInTheReplyOthersThroughTheHub)
{
    const CQDataNode change = TreeOf(kTwoApps);
    OrnMemoryStream reply;
    ASSERT_EQ(distributor->OnChange(change, OrnStringRefBase<char16_t>::FromCString(u"a"), &reply), rc::Ok);
    EXPECT_EQ(hub.order, (std::vector<std::u16string>{u"b"}));
    // A share holds the nodes from the root down to the application and its subtree; the sibling a
    // and local_data are left out.
    EXPECT_EQ(Paths(FromRecord(hub.sent[u"b"])),
              (std::vector<std::string>{"qev", "qev/devices", "qev/devices/local", "qev/devices/local/apps",
                                        "qev/devices/local/apps/b", "qev/devices/local/apps/b/v",
                                        "qev/devices/local/apps/b/v/2"}));
    // Goes back to the start, since AllBytes would otherwise read from where the distributor
    // stopped writing.
    ASSERT_EQ(reply.Seek(0, kOrnSeekBegin), rc::Ok);
    EXPECT_EQ(Paths(FromRecord(AllBytes(&reply))),
              (std::vector<std::string>{"qev", "qev/devices", "qev/devices/local", "qev/devices/local/apps",
                                        "qev/devices/local/apps/a", "qev/devices/local/apps/a/v",
                                        "qev/devices/local/apps/a/v/1"}));

    // From the module itself: every application through the hub.
    hub.order.clear();
    ASSERT_EQ(distributor->OnChange(change, {}, nullptr), rc::Ok);
    EXPECT_EQ(hub.order, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(DataChangeDistributorTest, EmptyChangeIsNotDistributed)
{
    // An empty change is a success, not an error, and neither the host nor the hub is called.
    ASSERT_EQ(distributor->OnChange(CQDataNode{}, {}, nullptr), rc::Ok);
    EXPECT_TRUE(named.blobs.empty());
    EXPECT_TRUE(hub.order.empty());
}

TEST_F(DataChangeDistributorTest, FailuresStopLaterApplicationsButNotTheOtherSteps)
{
    CountingListener listener;
    IQSubscription* cookie = nullptr;
    ASSERT_EQ(distributor->AddDeviceRecordListener(&listener, &cookie), rc::Ok);
    hub.failingEndpoint = u"b";
    named.answer = rc::IoFailed;
    const CQDataNode change = TreeOf({"qev/devices/local/apps/a/v/1", "qev/devices/local/apps/b/v/1",
                                      "qev/devices/local/apps/c/v/1"});
    // The host refuses, a is served, b fails and c is not tried; the listener is still called
    // once. Both failures come back as the one code NotDeliveredToAll.
    EXPECT_EQ(distributor->OnChange(change, {}, nullptr), storagerc::NotDeliveredToAll);
    EXPECT_EQ(named.blobs.size(), 1u);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(hub.order, (std::vector<std::u16string>{u"a", u"b"}));
    // The listener is a local of this test and dies before the fixture's distributor, so it is
    // taken off first.
    cookie->Release();
}

TEST_F(DataChangeDistributorTest, DeviceRecordListenersHearOfChangesBeyondTheDeviceOnlyMembers)
{
    struct Case {
        std::vector<std::string> change;
        int calls;
    };
    // Expected calls per listener: local_data, shared_data and cloud_data of the local device do
    // not count, its apps and apps_actions do, and other devices or members of qev itself do not.
    // The third case mixes both kinds and still gives one call.
    const std::vector<Case> cases = {
        {{"qev/devices/local/local_data/local_data/linked/true"}, 0},
        {{"qev/devices/local/shared_data/shared_data/name/x", "qev/devices/local/cloud_data/cloud_data/s/1"}, 0},
        {{"qev/devices/local/local_data/local_data/linked/true", "qev/devices/local/apps/a/v/1"}, 1},
        {{"qev/devices/local/apps_actions/a/pending/x/id/x"}, 1},
        {{"qev/devices/other/apps/a/v/1"}, 0},
        {{"qev/id/qev"}, 0},
    };
    CountingListener first;
    CountingListener second;
    IQSubscription* firstCookie = nullptr;
    IQSubscription* secondCookie = nullptr;
    ASSERT_EQ(distributor->AddDeviceRecordListener(&first, &firstCookie), rc::Ok);
    ASSERT_EQ(distributor->AddDeviceRecordListener(&second, &secondCookie), rc::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.front());
        first.calls = second.calls = 0;
        // The static check must agree with what the listeners hear: true where one call is
        // expected, false where none is.
        EXPECT_EQ(CQDataChangeDistributor::IsDeviceRecordChange(TreeOf(c.change)), c.calls == 1);
        ASSERT_EQ(distributor->OnChange(TreeOf(c.change), {}, nullptr), rc::Ok);
        EXPECT_EQ(first.calls, c.calls);
        EXPECT_EQ(second.calls, c.calls);
    }
    // Releasing the cookie ends the listening.
    firstCookie->Release();
    first.calls = second.calls = 0;
    // first has left, so a change that counts now reaches second alone.
    ASSERT_EQ(distributor->OnChange(TreeOf({"qev/devices/local/apps/a/v/1"}), {}, nullptr), rc::Ok);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    secondCookie->Release();
    IQSubscription* none = nullptr;
    EXPECT_EQ(distributor->AddDeviceRecordListener(nullptr, &none), rc::BadArgument);
}

TEST(CQDataChangeDistributor, NeedsTheRegistryAndTheHub)
{
    FakeNamedObjects named;
    FakeHub hub;
    // Leaves out one collaborator at a time. The object exists even after a failed construction
    // and still has to be released.
    for (const auto& [n, h] : {std::pair<IOrnNamedObjectService*, IQMessageHub*>{nullptr, &hub},
                               std::pair<IOrnNamedObjectService*, IQMessageHub*>{&named, nullptr}}) {
        CQDataChangeDistributor* d = new CQDataChangeDistributor(n, h, nullptr);
        EXPECT_EQ(d->ConstructionStatus(), rc::BadArgument);
        d->Release();
    }
}


// Through the real message hub and named-object registry: the change record
// goes to host peer 100 (request 12301 through the peer proxy) and each
// other application's share to the connection its endpoint registered
// (notification 11101 through the broadcast proxy).
class RecordingPeerProxy final : public IQHostPeerProxy {
public:
    OrnCode NotifyPeer() override { return rc::NotImplemented; }
    OrnCode SubmitBlob(IOrnStream* stream) override
    {
        submitted.push_back(AllBytes(stream));
        return rc::Ok;
    }
    OrnCode QueryTaskStatus(const char16_t*, std::u16string*) override { return rc::NotImplemented; }
    std::vector<std::vector<std::uint8_t>> submitted;
};

class RecordingBroadcastProxy final : public IQHostBroadcastProxy {
public:
    // Data1 is enough to tell the connections apart, as the test registers 0xA for a and 0xB for
    // b.
    OrnCode BroadcastBlob(IOrnStream* stream, const GUID* connection) override
    {
        connections.push_back(connection->Data1);
        blobs.push_back(AllBytes(stream));
        return rc::Ok;
    }
    OrnCode BroadcastText(OrnStringRefBase<char16_t>, const GUID*) override { return rc::NotImplemented; }
    OrnCode RequestText(OrnStringRefBase<char16_t>, const GUID*) override { return rc::NotImplemented; }
    OrnCode RequestStringPair(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>, IOrnString*, IOrnString*,
                              const GUID*) override
    {
        return rc::NotImplemented;
    }
    OrnCode NotifyPeer200() override { return rc::NotImplemented; }
    std::vector<std::uint32_t> connections;
    std::vector<std::vector<std::uint8_t>> blobs;
};

TEST(CQDataChangeDistributor, ThroughTheHubAndTheRegistry)
{
    RecordingPeerProxy peer;
    RecordingBroadcastProxy broadcast;
    OrnNamedObjectRegistry* registry = nullptr;
    ASSERT_EQ(CreateNamedObjectRegistry(&peer, nullptr, &registry), rc::Ok);
    CQMessageHub* hub = nullptr;
    ASSERT_EQ(CQMessageHub::Create(&broadcast, nullptr, &hub), rc::Ok);
    GUID a{};
    a.Data1 = 0xA;
    GUID b{};
    b.Data1 = 0xB;
    // Endpoints must be registered before OnChange, because the hub finds the connection by name;
    // c has no registration and cannot be reached below.
    ASSERT_EQ(hub->GetServiceInterface()->Register(OrnStringRefBase<char16_t>::FromCString(u"a"), &a), rc::Ok);
    ASSERT_EQ(hub->GetServiceInterface()->Register(OrnStringRefBase<char16_t>::FromCString(u"b"), &b), rc::Ok);

    CQDataChangeDistributor* distributor =
        new CQDataChangeDistributor(registry->GetServiceInterface(), hub->GetServiceInterface(), nullptr);
    ASSERT_EQ(distributor->ConstructionStatus(), rc::Ok);
    const CQDataNode change = TreeOf(kTwoApps);
    OrnMemoryStream reply;
    ASSERT_EQ(distributor->OnChange(change, OrnStringRefBase<char16_t>::FromCString(u"a"), &reply), rc::Ok);
    ASSERT_EQ(peer.submitted.size(), 1u);
    EXPECT_EQ(Flatten(FromRecord(peer.submitted[0])), Flatten(change));
    // a is the source and gets its share in reply, so the broadcast goes to 0xB alone.
    ASSERT_EQ(broadcast.connections, std::vector<std::uint32_t>{0xB});
    EXPECT_EQ(Paths(FromRecord(broadcast.blobs[0])).back(), "qev/devices/local/apps/b/v/2");
    EXPECT_GT(reply.Size(), 0u);

    // An application without an endpoint: the hub's code, the change stands.
    const CQDataNode toUnknown = TreeOf({"qev/devices/local/apps/c/v/1"});
    EXPECT_EQ(distributor->OnChange(toUnknown, {}, nullptr), storagerc::NotDeliveredToAll);
    // The host got this change as well, although c could not be reached.
    EXPECT_EQ(peer.submitted.size(), 2u);
    // The distributor was given the interfaces of hub and registry, so it goes first; the proxies
    // on the stack outlive all three.
    distributor->Release();
    hub->Release();
    registry->Release();
}
} // namespace
