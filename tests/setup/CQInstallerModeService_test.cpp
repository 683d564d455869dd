/*
 * Runs the installer mode service over a real CQDataStorage, with fakes for the endpoint, the hub,
 * the cloud and the setup actions, and calls its message handlers directly. A connection claims a
 * name through 12204 or 12206, and 11201 applies a record only for the name's owner. Applied
 * changes flow from the service into the storage and on to ReplyingSink, which notes the source
 * name and writes the reply that 12206 returns. FailingStorage replaces the real one to show what
 * a failed apply leaves in the reply. The hub's call list shows what was passed on, and in which
 * order.
 */
#include "setup/CQInstallerModeService.h"

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"
#include "messaging/HostMessageIds.h"
#include "storage/CQDataStorage.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/LocalServiceFakes.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace localsvctest;

namespace {

// Returned when the sending connection does not own the name, whether another one holds it or, for
// 11201, nobody does yet.
constexpr OrnCode kNameTaken = OrnCodeFromHex(0xE001004F);

// The change distributor's part: writes the changes as one record into the
// reply stream, as it does for a named source's own application.
class ReplyingSink final : public IQDataChangeSink {
public:
    OrnCode OnChange(const CQDataNode& changes, OrnStringRefBase<char16_t> source, IOrnStream* reply) override
    {
        sources.push_back(Str(source));
        // SetLocal applies its tree with a null reply, so the stream has to be tested before it is
        // written.
        if (reply != nullptr) {
            CQDocSerializer serializer;
            EXPECT_EQ(serializer.SaveRecord(*reply, changes), 0);
        }
        return 0;
    }
    std::vector<std::u16string> sources;
};

// A storage that writes a partial reply and then fails, as a record the
// storage rejects halfway does.
class FailingStorage final : public IQDataStorage {
public:
    CQDocStore* GetDocStore() override { return &store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override { return 0; }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream* reply) override
    {
        std::uint64_t written = 0;
        reply->WriteAt(0, "partial", 7, &written);
        return OrnCodeFromHex(0xE001F630 ^ 0x1); // some failure
    }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return 0; }
    CQDocStore store;
};

std::vector<std::uint8_t> Bytes(const OrnMemoryStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Size());
}

class InstallerModeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storage = new CQDataStorage(&sink, nullptr);
        ASSERT_EQ(storage->ConstructionStatus(), 0);
        endpoint.AddRef();
        service = new CQInstallerModeService(&endpoint, nullptr, storage, &hub, &actions, &cloud);
        ASSERT_EQ(service->ConstructionStatus(), 0);
    }
    void TearDown() override
    {
        // Runs after every test of the fixture, also where Start was never called or Stop has been
        // called already, so Stop has to return 0 in those states too.
        EXPECT_EQ(service->Stop(), 0);
        service->Release();
        storage->Release();
    }
    OrnCode Register(const char16_t* name, std::uint8_t connection)
    {
        CQMsgPayloadString request;
        EXPECT_EQ(request.text.AssignRange(name, name + std::char_traits<char16_t>::length(name)), 0);
        CQMsgPayloadEmpty reply;
        return service->OnRequest12204(request, Connection(connection), reply);
    }
    // The path is a key and its value joined by a slash, such as linked/true. A failed ASSERT
    // leaves only this helper; the test goes on.
    void SetLocal(const std::string& path)
    {
        ASSERT_EQ(storage->ApplyTree(Tree({"qev/devices/local/local_data/local_data/" + path}, 2), {}, nullptr), 0);
    }
    std::string Mode()
    {
        CQMsgPayloadString reply;
        EXPECT_EQ(service->OnGetManagementModeRequest(CQMsgPayloadEmpty{}, Connection(1), reply), 0);
        return Narrow(std::u16string_view(reply.text.Data(), reply.text.Length()));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    ScratchMachine machine;
    ReplyingSink sink;
    CQDataStorage* storage = nullptr;
    FakeEndpoint endpoint;
    FakeHub hub;
    FakeCloudApi cloud;
    FakeSetupActions actions;
    CQInstallerModeService* service = nullptr;
};

TEST_F(InstallerModeServiceTest, StartSubscribesInOrderAndTellsPeer200)
{
    ASSERT_EQ(service->Start(), 0);
    EXPECT_EQ(endpoint.ids, (std::vector<std::uint32_t>{11201, 11202, 12204, 12205, 12206, 12207, 12201, 12202,
                                                         12203, 0}));
    EXPECT_EQ(hub.Calls(), std::vector<std::u16string>{u"peer200"});
    EXPECT_EQ(service->Stop(), 0);
    // Stop has to give back all ten subscriptions, the channel events included.
    EXPECT_EQ(endpoint.live, 0);
}

// Exactly the ids the message table gives the service, notifications first,
// then its channel events (0).
TEST_F(InstallerModeServiceTest, StartSubscribesTheOwnedIdsOfTheTable)
{
    ASSERT_EQ(service->Start(), 0);
    std::vector<std::uint32_t> owned;
    for (std::uint32_t id :
         kQevOwnedIds<QevMessageOwner::InstallerModeService, QevMessageKind::Notification>) {
        owned.push_back(id);
    }
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::InstallerModeService, QevMessageKind::Request>) {
        owned.push_back(id);
    }
    owned.push_back(0);
    EXPECT_EQ(endpoint.ids, owned);
    EXPECT_EQ(service->Stop(), 0);
}

TEST_F(InstallerModeServiceTest, FailedSubscriptionFailsStart)
{
    // 12206 is fifth in the order, so the failure comes in the middle of subscribing; Start
    // returns an error and does not tell peer200.
    endpoint.failId = 12206;
    EXPECT_EQ(service->Start(), OrnCodeFromHex(0xE0010001));
    EXPECT_TRUE(hub.Calls().empty());
}

TEST_F(InstallerModeServiceTest, ManagementModeTruthTable)
{
    ASSERT_EQ(service->Start(), 0);
    // Deletes one key: the trees that write are built with 2, this one with 5.
    auto remove = [&](const std::string& key) {
        ASSERT_EQ(storage->ApplyTree(Tree({"qev/devices/local/local_data/local_data/" + key + " 1 1"}, 5), {},
                                     nullptr),
                  0);
    };
    // The existence of linked decides whether admin counts at all. Once linked is there, with
    // either value, admin true gives admin; without admin, linked true gives managed and linked
    // false gives none.
    EXPECT_EQ(Mode(), "none"); // a fresh document
    remove("linked");
    SetLocal("admin/true"); // admin is read only when linked exists
    EXPECT_EQ(Mode(), "none");
    SetLocal("linked/false");
    EXPECT_EQ(Mode(), "admin");
    remove("admin");
    EXPECT_EQ(Mode(), "none");
    remove("linked");
    SetLocal("linked/true");
    EXPECT_EQ(Mode(), "managed");
    SetLocal("admin/true");
    EXPECT_EQ(Mode(), "admin");
}

TEST_F(InstallerModeServiceTest, FirstRegistrantOwnsNameUntilItLeaves)
{
    EXPECT_EQ(Register(u"app", 1), 0);
    EXPECT_EQ(Register(u"app", 1), 0); // the owner again: the hub gets the latest address
    // The refused claim does not reach the hub: its list still holds just the owner's two calls.
    EXPECT_EQ(Register(u"app", 2), kNameTaken);
    EXPECT_EQ(hub.Calls(), (std::vector<std::u16string>{u"register app 1", u"register app 1"}));
    const GUID gone = Connection(1);
    // A changed connection keeps its name and a gone one gives it up, as the refused and then
    // accepted claims of connection 2 show.
    EXPECT_EQ(service->OnChannelEvent(&gone, kQevChannelEventConnectionChanged), 0);
    EXPECT_EQ(Register(u"app", 2), kNameTaken);
    EXPECT_EQ(service->OnChannelEvent(&gone, kQevChannelEventConnectionGone), 0);
    EXPECT_EQ(Register(u"app", 2), 0);
    EXPECT_EQ(hub.Calls().back(), u"register app 2");
}

// 11201 applies only for the owner of the name, as a change from that name;
// only the exact name "installer" wakes the installer listeners.
TEST_F(InstallerModeServiceTest, ComponentRecordNeedsOwnerAndWakesOnlyInstaller)
{
    // Builds the bytes of a serialized change below the app's local_data. Copying the name unit by
    // unit into a narrow string works because both names are ASCII.
    auto record = [](const std::u16string& app) {
        OrnMemoryStream stream;
        CQDocSerializer serializer;
        const std::string a(app.begin(), app.end());
        EXPECT_EQ(serializer.SaveRecord(stream, Tree({"qev/devices/local/apps/" + a + "/local_data/x/1"}, 2)), 0);
        return stream.Size() == 0 ? std::vector<std::uint8_t>{} : Bytes(stream);
    };
    // The two names differ only in the case of the first letter, and both end up owned by
    // connection 3.
    for (const std::u16string name : {u"Installer", u"installer"}) {
        hub.calls.clear();
        CQMsgPayloadStringBlob message;
        ASSERT_EQ(message.text.AssignRange(name.data(), name.data() + name.size()), 0);
        const auto bytes = record(name);
        std::uint64_t written = 0;
        ASSERT_EQ(message.block.WriteAt(0, bytes.data(), bytes.size(), &written), 0);
        EXPECT_EQ(service->OnNotify11201(message, Connection(3)), kNameTaken);
        EXPECT_TRUE(hub.Calls().empty());
        ASSERT_EQ(Register(name.c_str(), 3), 0);
        const std::size_t before = sink.sources.size();
        EXPECT_EQ(service->OnNotify11201(message, Connection(3)), 0);
        ASSERT_EQ(sink.sources.size(), before + 1);
        EXPECT_EQ(sink.sources.back(), name);
        // Without a wake the last call is the registration made above, so the list is not empty
        // here.
        const bool woke = hub.Calls().back() == u"wake";
        EXPECT_EQ(woke, name == u"installer");
    }
}

// The request comes from an independent Python encoder (payload and node
// record with struct), and the reply goes back to Python for decoding.
TEST_F(InstallerModeServiceTest, ExchangeRecordAgainstPythonCodec)
{
    // Each text is an 8-byte count of UTF-16 units followed by the units, so pyapp takes 8 + 10 =
    // 18 bytes. A node is a 20-byte header of revision, type and child count, then each child's
    // key and node. The < in the formats sets little-endian order without padding; native
    // alignment could put 4 more bytes after the type. The request is the name followed directly
    // by the record, with no length before the record.
    const ToolResult encoded = RunPython(R"(
def text(s):
    u = s.encode('utf-16-le')
    return struct.pack('<Q', len(u) // 2) + u
def node(rev, typ, children):
    out = struct.pack('<QIQ', rev, typ, len(children))
    for k, c in children:
        out += text(k) + c
    return out
leaf = lambda k: (k, node(1, 2, []))
rec = node(1, 2, [('qev', node(1, 2, [('devices', node(1, 2, [('local', node(1, 2, [('apps', node(1, 2, [
    ('pyapp', node(1, 2, [('local_data', node(1, 2, [leaf('colour')]))]))]))]))]))]))])
sys.stdout.write(text('pyapp') + rec)
)");
    ASSERT_EQ(encoded.exitCode, 0);
    OrnMemoryStream in(encoded.out.data(), encoded.out.size());
    CQMsgPayloadStringBlob request;
    ASSERT_EQ(request.Deserialize(in), 0);
    CQMsgPayloadBlob reply;
    // No 12204 came before this: the exchange claims the name for connection 4 itself.
    ASSERT_EQ(service->OnRequest12206(request, Connection(4), reply), 0);
    EXPECT_EQ(hub.Calls(), std::vector<std::u16string>{u"register pyapp 4"});
    ASSERT_EQ(sink.sources.back(), u"pyapp");

    OrnMemoryStream out;
    ASSERT_EQ(reply.Serialize(out), 0);
    // The decoder starts with a node at byte 0, since the reply payload is the bare record. The
    // take function fails on a record that ends early and the last assert on one that runs on, so
    // either shows up as a nonzero exit code.
    const ToolResult decoded = RunPython(R"(
pos = 0
def take(n):
    global pos
    if pos + n > len(data): raise SystemExit('cut short')
    pos += n
    return data[pos - n:pos]
def node(path, out):
    rev, typ, n = struct.unpack('<QIQ', take(20))
    for _ in range(n):
        (k,) = struct.unpack('<Q', take(8))
        key = take(2 * k).decode('utf-16-le')
        out.append(path + '/' + key)
        node(path + '/' + key, out)
paths = []
node('', paths)
assert pos == len(data), 'trailing bytes'
sys.stdout.write('\n'.join(paths).encode())
)",
                                          Bytes(out));
    ASSERT_EQ(decoded.exitCode, 0);
    const std::string lines(decoded.out.begin(), decoded.out.end());
    EXPECT_NE(lines.find("/qev/devices/local/apps/pyapp/local_data/colour"), std::string::npos) << lines;

    // Another connection may not exchange under the name.
    CQMsgPayloadBlob refused;
    // The same request from connection 5 is turned away by the ownership rule, and no record bytes
    // may reach its reply.
    EXPECT_EQ(service->OnRequest12206(request, Connection(5), refused), kNameTaken);
    EXPECT_EQ(refused.block.Size(), 0u);
}

TEST(InstallerModeServiceFailureTest, ExchangeReturnsReplyBytesWithFailure)
{
    ScratchMachine machine;
    FailingStorage storage;
    FakeEndpoint endpoint;
    endpoint.AddRef();
    FakeHub hub;
    FakeCloudApi cloud;
    FakeSetupActions actions;
    auto* service = new CQInstallerModeService(&endpoint, nullptr, &storage, &hub, &actions, &cloud);
    CQMsgPayloadStringBlob request;
    ASSERT_EQ(request.text.AssignRange(u"installer", u"installer" + 9), 0);
    CQMsgPayloadBlob reply;
    // The storage's code comes back unchanged, together with the 7 bytes it wrote before failing.
    // The registration reaches the hub although the apply fails.
    EXPECT_EQ(service->OnRequest12206(request, Connection(1), reply), OrnCodeFromHex(0xE001F630 ^ 0x1));
    EXPECT_EQ(std::string(reply.block.Data(), reply.block.Data() + reply.block.Size()), "partial");
    EXPECT_EQ(hub.Calls(), std::vector<std::u16string>{u"register installer 1"}); // no wake after a failure

    // 12201 and 12202 send the cloud link's reply bytes even when it failed.
    cloud.result = OrnCodeFromHex(0xE0010045);
    CQMsgPayloadStringPair pair;
    ASSERT_EQ(pair.first.AssignRange(u"a", u"a" + 1), 0);
    ASSERT_EQ(pair.second.AssignRange(u"b", u"b" + 1), 0);
    // Both handlers must pass the pair on in order, and must hand over the bytes and the failure
    // code together.
    for (bool start : {true, false}) {
        CQMsgPayloadBlob actionsReply;
        const OrnCode code = start ? service->OnStartActionsRequest(pair, Connection(1), actionsReply)
                                   : service->OnReportResultsRequest(pair, Connection(1), actionsReply);
        EXPECT_EQ(code, OrnCodeFromHex(0xE0010045));
        EXPECT_EQ(std::string(actionsReply.block.Data(), actionsReply.block.Data() + actionsReply.block.Size()),
                  "reply-bytes");
        EXPECT_EQ(cloud.last, start ? u"start a b" : u"report a b");
    }

    // 12203: the handler's answer, or an empty reply with its failure.
    CQMsgPayloadString actionsText;
    ASSERT_EQ(actionsText.text.AssignRange(u"[]", u"[]" + 2), 0);
    CQMsgPayloadString answer;
    EXPECT_EQ(service->OnRequest12203(actionsText, Connection(1), answer), 0);
    EXPECT_EQ(std::u16string(answer.text.Data(), answer.text.Length()), u"[{\"version\":1}]");
    EXPECT_EQ(actions.seen, u"[]");
    actions.result = OrnCodeFromHex(0xE0010045);
    // The answer still holds the text of the call before, so the handler has to empty it when it
    // fails.
    EXPECT_EQ(service->OnRequest12203(actionsText, Connection(1), answer), OrnCodeFromHex(0xE0010045));
    EXPECT_EQ(answer.text.Length(), 0u);
    service->Release();
}

TEST(InstallerModeServiceCreateTest, MissingPartsGiveBadArgument)
{
    FakeHub hub;
    FakeCloudApi cloud;
    FakeSetupActions actions;
    // A constructor cannot return a code, so the missing endpoint and storage show in
    // ConstructionStatus; the object exists all the same and has to be released.
    auto* service = new CQInstallerModeService(nullptr, nullptr, nullptr, &hub, &actions, &cloud);
    EXPECT_EQ(service->ConstructionStatus(), OrnCodeFromHex(0xE0010002));
    service->Release();
}

} // namespace
