/*
 * Drives the UI request service through a test bed whose endpoint, hub, setup state and logger
 * record what reaches them and can be told to fail. Only the first two tests go through Start and
 * Stop; the rest call the handlers or the news check directly, with no subscription needed. A code
 * of 0 is success and a negative one is failure, and handlers are expected to hand on the code a
 * collaborator gave them. Besides results, the tests check what must not show: request texts in
 * the log and old text in a reply.
 */
#include "tests/setup/UiRequestTestBed.h"

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"
#include "messaging/HostMessageIds.h"

using namespace localsvctest;

namespace {

// GoogleTest builds a new fixture for each test, so recorded calls, log records and injected
// failures in the bed do not carry over.
class UiRequestServiceTest : public ::testing::Test {
protected:
    // Looks for a substring, so a value buried in a longer message is found too. That makes a
    // false answer strong enough for the checks that a text was not logged.
    bool LoggedText(const std::u16string& text)
    {
        for (const auto& record : bed.logger.Records()) {
            for (const auto& t : record.texts) {
                if (t.find(text) != std::u16string::npos) {
                    return true;
                }
            }
        }
        return false;
    }
    UiRequestTestBed bed;
};

TEST_F(UiRequestServiceTest, StartSubscribesInOrderAndUndoesOnFailure)
{
    ASSERT_EQ(bed.service->Start(), 0);
    // The vectors compare element by element, so the order counts as well as the set.
    EXPECT_EQ(bed.endpoint.ids,
              (std::vector<std::uint32_t>{11401, 12403, 12402, 12401, 12417, 12404, 12426, 12421}));
    EXPECT_EQ(bed.service->Stop(), 0);
    EXPECT_EQ(bed.endpoint.live, 0);
    bed.endpoint.ids.clear();
    // 12426 is the seventh of the eight ids, so six subscriptions are already made when this one
    // fails. The live count of 0 below shows that Start took them back itself, without a Stop.
    bed.endpoint.failId = 12426;
    EXPECT_EQ(bed.service->Start(), OrnCodeFromHex(0xE0010001));
    EXPECT_EQ(bed.endpoint.live, 0);
}

// The service subscribes exactly the ids the message table gives it, its
// notifications first.
TEST_F(UiRequestServiceTest, StartSubscribesTheOwnedIdsOfTheTable)
{
    ASSERT_EQ(bed.service->Start(), 0);
    std::vector<std::uint32_t> owned;
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::UiRequestService, QevMessageKind::Notification>) {
        owned.push_back(id);
    }
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::UiRequestService, QevMessageKind::Request>) {
        owned.push_back(id);
    }
    // The expected list comes from the table here, while the test above spells out the numbers.
    // Changing the table therefore means changing the literal list too.
    EXPECT_EQ(bed.endpoint.ids, owned);
    EXPECT_EQ(bed.service->Stop(), 0);
}

TEST_F(UiRequestServiceTest, NewsSequence)
{
    bool show = true;
    EXPECT_NE(bed.Check(show), 0) << "no key Software\\Orn\\Qev: the check fails";

    // With a null id the check succeeds and shows nothing, which differs from the failure above.
    // The steps from here on build on each other, as each compares with the number stored before
    // it.
    bed.SetNewsId(nullptr);
    ASSERT_EQ(bed.Check(show), 0);
    EXPECT_FALSE(show);
    EXPECT_EQ(bed.VersionShown(), "");

    const std::uint64_t five = 5;
    bed.SetNewsId(&five);
    ASSERT_EQ(bed.Check(show), 0);
    EXPECT_TRUE(show);
    EXPECT_EQ(bed.VersionShown(), "5");
    // The first check stored 5 as shown, so the same number answers false the second time.
    ASSERT_EQ(bed.Check(show), 0);
    EXPECT_FALSE(show);

    // 3 differs from the stored 5 but is lower: it is not shown and does not replace the 5. Only a
    // higher number counts as news.
    const std::uint64_t three = 3;
    bed.SetNewsId(&three);
    ASSERT_EQ(bed.Check(show), 0);
    EXPECT_FALSE(show);
    EXPECT_EQ(bed.VersionShown(), "5");
}

TEST_F(UiRequestServiceTest, NewsIdOfAnotherTypeFails)
{
    std::shared_ptr<machine::RegistryHive> hive;
    ASSERT_EQ(machine::RegistryHive::Open(machine::Hive::LocalMachine, hive), 0);
    std::int64_t key = 0;
    // The key has to exist, or the check would fail for the missing key and say nothing about the
    // value's type.
    ASSERT_EQ(hive->CreateKey("Software\\Orn\\Qev", key), 0);
    // The text "7" looks like a number, but the check fails instead of converting it, and nothing
    // is stored as shown.
    ASSERT_EQ(hive->SetValue(key, "NewsID", machine::RegistryValue::String("7")), 0);
    bool show = false;
    EXPECT_LT(bed.Check(show), 0);
    EXPECT_EQ(bed.VersionShown(), "");
}

TEST_F(UiRequestServiceTest, LocalValueOnlyForExactScopeAndNeverLogsTheValue)
{
    struct Case {
        const char16_t* scope;
        bool posted;
    };
    // Scopes that differ in case, run longer or are empty do not match. The handler still answers
    // 0 for them: a foreign scope is ignored, not an error.
    for (const Case& c : {Case{u"local", true}, Case{u"Local", false}, Case{u"locals", false}, Case{u"", false}}) {
        // Cleared in each round so that the comparison below sees only this round's post.
        bed.hub.calls.clear();
        CQMsgPayloadScopedValue request;
        ASSERT_EQ(request.scope.AssignRange(c.scope, c.scope + std::char_traits<char16_t>::length(c.scope)),
                  0);
        ASSERT_EQ(request.name.AssignRange(u"app", u"app" + 3), 0);
        ASSERT_EQ(request.value.AssignRange(u"secret-value", u"secret-value" + 12), 0);
        CQMsgPayloadEmpty reply;
        EXPECT_EQ(bed.service->OnSetLocalValueRequest(request, Connection(1), reply), 0);
        EXPECT_EQ(bed.hub.Calls(), c.posted ? std::vector<std::u16string>{u"post app secret-value"}
                                            : std::vector<std::u16string>{});
    }
    // The hub's failure must come back unchanged as the handler's result.
    bed.hub.postResult = OrnCodeFromHex(0xE0010045);
    CQMsgPayloadScopedValue request;
    ASSERT_EQ(request.scope.AssignRange(u"local", u"local" + 5), 0);
    ASSERT_EQ(request.name.AssignRange(u"unknown", u"unknown" + 7), 0);
    ASSERT_EQ(request.value.AssignRange(u"secret-value", u"secret-value" + 12), 0);
    CQMsgPayloadEmpty reply;
    EXPECT_EQ(bed.service->OnSetLocalValueRequest(request, Connection(1), reply), OrnCodeFromHex(0xE0010045));
    // The log was not cleared in this test, so this covers the posts of the loop as well as the
    // failed one. The name "unknown" occurs only in the failed request, so finding it shows that
    // the failure was logged by name.
    EXPECT_FALSE(LoggedText(u"secret-value"));
    EXPECT_TRUE(LoggedText(u"unknown"));
}

TEST_F(UiRequestServiceTest, CallLocalEndpointCopiesAnswersAndLogsNoText)
{
    CQMsgPayloadStringPair request;
    ASSERT_EQ(request.first.AssignRange(u"ui", u"ui" + 2), 0);
    ASSERT_EQ(request.second.AssignRange(u"private-text", u"private-text" + 12), 0);
    CQMsgPayloadStringPair reply;
    ASSERT_EQ(bed.service->OnRequest12421(request, Connection(1), reply), 0);
    EXPECT_EQ(std::u16string(reply.first.Data(), reply.first.Length()), u"one");
    EXPECT_EQ(std::u16string(reply.second.Data(), reply.second.Length()), u"two");
    bed.hub.callResult = OrnCodeFromHex(0xE0010045);
    // A fresh reply shows that a failed call writes no answer; reusing the first one would still
    // hold "one" and "two".
    CQMsgPayloadStringPair failed;
    EXPECT_EQ(bed.service->OnRequest12421(request, Connection(1), failed), OrnCodeFromHex(0xE0010045));
    EXPECT_EQ(failed.first.Length(), 0u);
    EXPECT_EQ(failed.second.Length(), 0u);
    EXPECT_FALSE(LoggedText(u"private-text"));
}

TEST_F(UiRequestServiceTest, MachineIdBeforeUsageReportingStarted)
{
    CQMsgPayloadStringResult reply;
    // Filled beforehand so that a length of 0 proves the handler emptied the reply and did not
    // merely leave it alone.
    ASSERT_EQ(reply.text.AssignRange(u"stale", u"stale" + 5), 0);
    EXPECT_EQ(bed.service->OnRequest12404(CQMsgPayloadEmpty{}, Connection(1), reply), OrnCodeFromHex(0xE0010045));
    EXPECT_EQ(reply.text.Length(), 0u);
}

TEST_F(UiRequestServiceTest, SetupRefreshIsForwarded)
{
    EXPECT_EQ(bed.service->OnNotify11401(CQMsgPayloadEmpty{}, Connection(1)), 0);
    EXPECT_EQ(bed.setupState.requests, 1);
    // The first call shows that the request arrives once, this one that its result is returned as
    // it is.
    bed.setupState.result = OrnCodeFromHex(0xE0010045);
    EXPECT_EQ(bed.service->OnNotify11401(CQMsgPayloadEmpty{}, Connection(1)), OrnCodeFromHex(0xE0010045));
}

TEST_F(UiRequestServiceTest, ImportedRecordComesBackInExport)
{
    OrnMemoryStream record;
    CQDocSerializer serializer;
    ASSERT_EQ(serializer.SaveRecord(record, Tree({"qev/devices/local/apps/uiapp/local_data/k/v"}, 2)), 0);
    // The same record goes first to 12402, then to 12403, and both must accept it.
    for (bool second : {false, true}) {
        CQMsgPayloadBlob request;
        std::uint64_t written = 0;
        ASSERT_EQ(request.block.WriteAt(0, record.Data(), record.Size(), &written), 0);
        CQMsgPayloadEmpty none;
        EXPECT_EQ(second ? bed.service->OnRequest12403(request, Connection(1), none)
                         : bed.service->OnRequest12402(request, Connection(1), none),
                  0);
    }
    CQMsgPayloadBlob exported;
    ASSERT_EQ(bed.service->OnRequest12401(CQMsgPayloadEmpty{}, Connection(1), exported), 0);
    // The export has the same record format as the import, so the serializer that wrote the input
    // can read it back.
    OrnMemoryStream in(exported.block.Data(), exported.block.Size());
    CQDataNode tree;
    ASSERT_EQ(serializer.LoadRecord(tree, in), 0);
    const auto paths = Paths(tree);
    // Only the presence of the path is required; the export may hold other paths too.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "qev/devices/local/apps/uiapp/local_data/k/v"), paths.end());

    // Three bytes that form no record must be refused with a failure code.
    CQMsgPayloadBlob garbage;
    std::uint64_t written = 0;
    ASSERT_EQ(garbage.block.WriteAt(0, "xyz", 3, &written), 0);
    CQMsgPayloadEmpty none;
    EXPECT_LT(bed.service->OnRequest12402(garbage, Connection(1), none), 0);
}

} // namespace
