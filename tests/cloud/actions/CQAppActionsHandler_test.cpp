#include "tests/cloud/ActionsTestBed.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

std::string N(const std::u16string& s)
{
    return std::string(s.begin(), s.end()); // ASCII in these tests
}

const std::string kPending = "qev/devices/local/apps_actions/app1/pending";
const std::string kResults = "qev/devices/local/apps_actions/app1/results";
const std::string kInProgress = "qev/devices/local/apps/app1/actions/actions/inProgress";

TEST_F(ActionsTest, MissingDependenciesFailConstruction)
{
    auto& f = CQAppActionsHandlerFactory::Instance();
    EXPECT_EQ(CQAppActionsHandler(nullptr, &m_applier, &store, &m_hub, m_session.get(), nullptr, &f)
                  .ConstructionStatus(),
              rc::BadArgument);
    EXPECT_EQ(CQAppActionsHandler(&m_endpoint, &m_applier, &store, nullptr, m_session.get(), nullptr, &f)
                  .ConstructionStatus(),
              rc::BadArgument);
    EXPECT_EQ(
        CQAppActionsHandler(&m_endpoint, &m_applier, &store, &m_hub, nullptr, nullptr, &f).ConstructionStatus(),
        rc::BadArgument);
    EXPECT_EQ(CQAppActionsHandler(&m_endpoint, &m_applier, &store, &m_hub, m_session.get(), nullptr, nullptr)
                  .ConstructionStatus(),
              rc::BadArgument);
}

TEST_F(ActionsTest, SubscribesTheThreeActionRequestsOnly)
{
    ASSERT_EQ(m_handler->Subscribe(), rc::Ok);
    EXPECT_EQ(m_endpoint.subscribeCalls, 3);
    EXPECT_EQ(FakeHostEndpoint::Listed(m_endpoint.requests), 3u);
    EXPECT_EQ(m_handler->Unsubscribe(), rc::Ok);
    EXPECT_EQ(FakeHostEndpoint::Listed(m_endpoint.requests), 0u);
}

// The action list readers: a table of list texts and what each gives.
TEST_F(ActionsTest, ActionListsParseAndWriteIds)
{
    struct Case {
        const char16_t* text;
        OrnCode parsed;
        Strings keys;
        OrnCode written;
        const char16_t* ids;
    } cases[] = {
        {u"[{\"id\":\"a2\",\"x\":\"1\"},{\"id\":\"a1\"}]", rc::Ok, {"a1", "a2"}, rc::Ok, u"[\"a2\",\"a1\"]"},
        {u"{\"id\":\"a1\"}", rc::Ok, {"a1"}, rc::BadData, nullptr},
        {u"[]", rc::Ok, {}, rc::Ok, u"[]"},
        {u"[{\"x\":\"1\"}]", rc::DataPartlyRejected, {}, rc::Absent, nullptr},
        {u"[{\"id\":5}]", rc::DataPartlyRejected, {}, rc::BadData, nullptr},
        {u"[\"a1\"]", rc::Ok, {"a1"}, rc::Absent, nullptr},
        {u"[{\"id\":", OrnCode{0}, {}, OrnCode{0}, nullptr}, // not JSON: both fail with the reader's code
    };
    for (const Case& c : cases) {
        CQDataNode tree;
        const OrnCode parsed = m_handler->ParseActionsText(c.text, tree);
        std::u16string ids = u"unchanged";
        const OrnCode written = m_handler->WriteActionsJson(c.text, ids);
        if (c.parsed == 0 && c.written == 0 && c.ids == nullptr) {
            EXPECT_TRUE(OrnFailed(parsed)) << N(c.text);
            EXPECT_TRUE(OrnFailed(written)) << N(c.text);
            continue;
        }
        EXPECT_EQ(parsed, c.parsed) << N(c.text);
        if (OrnSucceeded(parsed)) {
            Strings keys;
            for (const auto& [k, v] : tree.children) {
                keys.push_back(N(k));
            }
            EXPECT_EQ(keys, c.keys) << N(c.text);
        }
        EXPECT_EQ(written, c.written) << N(c.text);
        if (c.ids != nullptr) {
            EXPECT_EQ(ids, c.ids) << N(c.text);
        }
    }
}

// Created for the local device and accepted: the cloud gets the list
// unchanged, the account is read again and the records say created.
TEST_F(ActionsTest, CreateForLocalAcceptedRecordsRefreshesAndDelivers)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c1\"}]");
    const char16_t* list = u"[{\"id\":\"a1\",\"contentId\":\"c1\"}]";
    ASSERT_EQ(m_handler->CreateAction(u"local", u"app1", list), rc::Ok);
    const auto created = Routed("CreateAppAction");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].json, "[{\"id\":\"a1\",\"contentId\":\"c1\"}]");
    EXPECT_EQ(Routed("GetQev").size(), 1u);
    // The record says created; the cloud's fresh document holds no pending
    // action, so nothing is delivered.
    EXPECT_EQ(State(u"app1", u"a1"), 0u);
    EXPECT_TRUE(m_hub.sent.empty());
}

// Refused for the local device: 0, the actions become pending in the local
// document and reach the application at once; the record says delivered.
TEST_F(ActionsTest, CreateForLocalRefusedMakesActionsPendingAndDeliversThem)
{
    InstallApp("app1");
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->CreateAction(u"local", u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c1\"}]"), rc::Ok);
    EXPECT_EQ(Keys(kPending), Strings{"a1"});
    EXPECT_TRUE(Routed("GetQev").empty());
    ASSERT_EQ(m_hub.sent.size(), 1u);
    EXPECT_EQ(m_hub.sent[0].first, u"app1");
    EXPECT_EQ(m_hub.sent[0].second, u"[{\"contentId\":\"c1\",\"id\":\"a1\"}]");
    EXPECT_EQ(State(u"app1", u"a1"), 1u);
    // A second pass delivers nothing more.
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_EQ(m_hub.sent.size(), 1u);
}

// Another device (also "Local", which is not "local"): the cloud's code, no
// record, but the local pending actions are still offered.
TEST_F(ActionsTest, CreateForAnotherDeviceReturnsTheCloudsCode)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"p1\",\"contentId\":\"c\"}]");
    m_cloud.Queue(500, "");
    const OrnCode r = m_handler->CreateAction(u"Local", u"app1", u"[{\"id\":\"a1\"}]");
    EXPECT_TRUE(OrnFailed(r));
    EXPECT_EQ(State(u"app1", u"a1"), 4u);
    EXPECT_EQ(Keys(kPending), Strings{"p1"});
    ASSERT_EQ(m_hub.sent.size(), 1u);
    const auto created = Routed("CreateAppAction");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].path.find("/device/Local/"), std::string::npos) << created[0].path;
}

// An application that is not installed and has no endpoint: each action is
// answered to the cloud with result 1001 and severity 20, which Python's
// json reads back; an action without contentId is skipped.
TEST_F(ActionsTest, UndeliverableActionsAreAnsweredToTheCloud)
{
    MakePending(u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c9\"},{\"id\":\"a2\"}]");
    m_hub.results[u"app1"] = rc::HubNameNotRegistered;
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    const auto reports = Routed("ReportAppActionResults");
    ASSERT_EQ(reports.size(), 1u);
    const ToolResult py = RunPython(
        "import json\n"
        "v = json.loads(data)\n"
        "r = v['results'] if isinstance(v, dict) else v\n"
        "ok = r == [{'contentId':'c9','id':'a1','params':{'result':'1001','severity':'20'}}]\n"
        "sys.stdout.write(b'ok' if ok else data)\n",
        Bytes(reports[0].body));
    EXPECT_EQ(std::string(py.out.begin(), py.out.end()), "ok");
    EXPECT_EQ(State(u"app1", u"a1"), 4u) << "a report that reached the cloud is not recorded";
}

// The cloud unreachable during such an answer: the answer is recorded as
// finished, not delivered again, and the next resend reports it.
TEST_F(ActionsTest, FailedAnswerIsResentByTheNextResendPass)
{
    MakePending(u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c9\"}]");
    m_hub.results[u"app1"] = rc::NoValidHandle;
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_EQ(State(u"app1", u"a1"), 3u);
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_EQ(m_hub.sent.size(), 1u);
    m_cloud.Clear();
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    const auto reports = Routed("ReportAppActionResults");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].json.find("[{\"contentId\":\"c9\",\"id\":\"a1\",\"params\":{\"result\":\"1001\",\"severity\":\"20\"}}]"),
              std::string::npos)
        << reports[0].json;
    EXPECT_EQ(State(u"app1", u"a1"), 4u);
}

TEST_F(ActionsTest, InstalledApplicationWithoutEndpointWaitsForTheNextPass)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c9\"}]");
    m_hub.results[u"app1"] = rc::HubNameNotRegistered;
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_TRUE(Routed("ReportAppActionResults").empty());
    EXPECT_EQ(State(u"app1", u"a1"), 4u);
    m_hub.results.clear();
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_EQ(m_hub.sent.size(), 2u);
    EXPECT_EQ(State(u"app1", u"a1"), 1u);
}

// Cancel for the local device refused by the cloud: an action the cloud had
// accepted keeps a record with a pending cancel, which the next resend
// sends once as ["a1"]; an action without a record leaves none.
TEST_F(ActionsTest, RefusedLocalCancelIsSentAgainOnce)
{
    InstallApp("app1");
    ASSERT_EQ(m_handler->CreateAction(u"local", u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c\"}]"), rc::Ok);
    MakePending(u"app1", u"[{\"id\":\"a1\",\"contentId\":\"c\"},{\"id\":\"b1\",\"contentId\":\"c\"}]");
    m_cloud.Clear();
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->CancelActions(u"local", u"app1", u"[{\"id\":\"a1\"},{\"id\":\"b1\"}]"), rc::Ok);
    EXPECT_EQ(Keys(kPending), Strings{});
    EXPECT_EQ(State(u"app1", u"a1"), 0u);
    EXPECT_EQ(State(u"app1", u"b1"), 4u);
    m_cloud.Clear();
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    auto cancels = Routed("CancelAppActions");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].json, "{\"actions\":[\"a1\"]}");
    EXPECT_EQ(State(u"app1", u"a1"), 4u) << "a cancel is tried once more, then forgotten";
}

TEST_F(ActionsTest, RefusedLocalRemoveClearsPendingAndResults)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"a1\"},{\"id\":\"a2\"}]");
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"a1\",\"r\":\"ok\"}]", nullptr), rc::Ok);
    EXPECT_EQ(Keys(kResults), Strings{"a1"});
    m_cloud.Clear();
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->RemoveActions(u"local", u"app1", u"[\"a1\",\"a2\"]"), rc::Ok);
    EXPECT_EQ(Keys(kPending), Strings{});
    EXPECT_EQ(Keys(kResults), Strings{});
    EXPECT_TRUE(Routed("GetQev").empty());
}

// Start of a new action: in progress in the document, the cloud gets the id
// list and the application's data with the action in progress; started
// again, the cloud is not called.
TEST_F(ActionsTest, StartReportsNewActionsOnce)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"a1\"}]");
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"}]", nullptr), rc::Ok);
    EXPECT_EQ(Keys(kInProgress), Strings{"a1"});
    auto starts = Routed("StartAppActions");
    ASSERT_EQ(starts.size(), 1u);
    const ToolResult py = RunPython("import json\n"
                                    "v = json.loads(data)\n"
                                    "ok = v['actions'] == ['a1'] and 'a1' in json.dumps(v['app'])\n"
                                    "sys.stdout.write(b'ok' if ok else data)\n",
                                    Bytes(starts[0].body));
    EXPECT_EQ(std::string(py.out.begin(), py.out.end()), "ok");
    EXPECT_EQ(State(u"app1", u"a1"), 2u);
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"}]", nullptr), rc::Ok);
    EXPECT_EQ(Routed("StartAppActions").size(), 1u);
    EXPECT_EQ(m_handler->StartActions(u"app1", u"{\"id\":\"a1\"}", nullptr), rc::BadData);
}

TEST_F(ActionsTest, RefusedStartTakesActionsOutOfPending)
{
    InstallApp("app1");
    MakePending(u"app1", u"[{\"id\":\"a1\"}]");
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"}]", nullptr), rc::Ok);
    EXPECT_EQ(Keys(kInProgress), Strings{"a1"});
    EXPECT_EQ(Keys(kPending), Strings{});
    EXPECT_EQ(State(u"app1", u"a1"), 2u);
}

// Results: into the results list, out of the list in progress; reported to
// the cloud unchanged. A result the cloud did not take is kept and resent,
// also for an action that had no record.
TEST_F(ActionsTest, ResultsAreReportedAndKeptWhenTheCloudIsUnreachable)
{
    InstallApp("app1");
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"},{\"id\":\"a2\"}]", nullptr), rc::Ok);
    m_cloud.Clear();
    const char16_t* results = u"[{\"id\":\"a1\",\"out\":\"done\"}]";
    ASSERT_EQ(m_handler->ReportResults(u"app1", results, nullptr), rc::Ok);
    EXPECT_EQ(Keys(kResults), Strings{"a1"});
    EXPECT_EQ(Keys(kInProgress), Strings{"a2"});
    auto reports = Routed("ReportAppActionResults");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].json.find("\"results\":[{\"id\":\"a1\",\"out\":\"done\"}]"), std::string::npos)
        << reports[0].json;
    EXPECT_EQ(State(u"app1", u"a1"), 4u);

    m_cloud.Stop();
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"a2\",\"out\":\"x\"}]", nullptr), rc::Ok);
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"n1\",\"out\":\"y\"}]", nullptr), rc::Ok);
    EXPECT_EQ(State(u"app1", u"a2"), 3u);
    EXPECT_EQ(State(u"app1", u"n1"), 3u);
}

// Three held results: the cloud refuses the first for good (400), cannot
// take the second now (500) and takes the third. The refused one is dropped,
// the second is kept for the next pass, and the failures do not stop the
// pass.
TEST_F(ActionsTest, ResendDropsRefusedResultsKeepsUnreachableOnesAndGoesOn)
{
    InstallApp("app1");
    m_cloud.Queue(500, "");
    m_cloud.Queue(500, "");
    m_cloud.Queue(500, "");
    for (const char16_t* list : {u"[{\"id\":\"r1\"}]", u"[{\"id\":\"r2\"}]", u"[{\"id\":\"r3\"}]"}) {
        ASSERT_EQ(m_handler->ReportResults(u"app1", list, nullptr), rc::Ok);
    }
    m_cloud.Clear();
    m_cloud.Queue(400, "");
    m_cloud.Queue(500, "");
    m_cloud.Queue(200, "");
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    EXPECT_EQ(Routed("ReportAppActionResults").size(), 3u);
    EXPECT_EQ(State(u"app1", u"r1"), 4u);
    EXPECT_EQ(State(u"app1", u"r2"), 3u);
    EXPECT_EQ(State(u"app1", u"r3"), 4u);
    m_cloud.Clear();
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    const auto reports = Routed("ReportAppActionResults");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].json.find("r2"), std::string::npos);
    EXPECT_EQ(State(u"app1", u"r2"), 4u);
}

// A result the cloud refuses for good is not kept for a resend, whether the
// application reported it or the handler answered an undeliverable action.
TEST_F(ActionsTest, ResultTheCloudRefusesIsNotKept)
{
    InstallApp("app1");
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"}]", nullptr), rc::Ok);
    m_cloud.Queue(400, "");
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"a1\",\"out\":\"done\"}]", nullptr), rc::Ok);
    EXPECT_EQ(State(u"app1", u"a1"), 4u);

    MakePending(u"app2", u"[{\"id\":\"b1\",\"contentId\":\"c9\"}]");
    m_hub.results[u"app2"] = rc::HubNameNotRegistered;
    m_cloud.Queue(400, "");
    ASSERT_EQ(m_handler->ProcessPendingActions(), rc::Ok);
    EXPECT_EQ(State(u"app2", u"b1"), 4u);

    m_cloud.Clear();
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    EXPECT_TRUE(Routed("ReportAppActionResults").empty());
}

// A record rewritten while the resend reports what it held (a newer result
// that did not reach the cloud either) stays: only what was sent goes.
TEST_F(ActionsTest, ResendRemovesOnlyTheRecordItSent)
{
    InstallApp("app1");
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"r1\",\"v\":\"old\"}]", nullptr), rc::Ok);
    ASSERT_EQ(State(u"app1", u"r1"), 3u);
    m_cloud.Clear();
    bool rewritten = false;
    m_sink.onCallResult = [&] {
        if (!rewritten) {
            rewritten = true;
            const std::u16string newer = u"{\"id\":\"r1\",\"v\":\"new\"}";
            EXPECT_EQ(m_handler->StateTable()->Set({u"app1", 4}, {u"r1", 2}, {newer.data(), newer.size()}, 3, 3),
                      rc::Ok);
        }
    };
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    m_sink.onCallResult = nullptr;
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(State(u"app1", u"r1"), 3u) << "the newer result is still held";
    m_cloud.Clear();
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    const auto reports = Routed("ReportAppActionResults");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].json.find("new"), std::string::npos) << reports[0].json;
    EXPECT_EQ(State(u"app1", u"r1"), 4u);
}

TEST_F(ActionsTest, EmptyResultListGivesTheCloudsCode)
{
    InstallApp("app1");
    ASSERT_EQ(m_handler->StartActions(u"app1", u"[{\"id\":\"a1\"}]", nullptr), rc::Ok);
    m_cloud.Queue(500, "");
    EXPECT_TRUE(OrnFailed(m_handler->ReportResults(u"app1", u"[]", nullptr)));
    EXPECT_EQ(Keys(kInProgress), Strings{});
}

// The request methods pass the payload's strings on, in field order.
TEST_F(ActionsTest, RequestsCarryTheirStringsInFieldOrder)
{
    InstallApp("app1");
    CQMsgPayloadStringTriple request;
    const std::u16string device = u"other-1", app = u"app1", list = u"[{\"id\":\"a1\"}]";
    ASSERT_EQ(request.first.AssignRange(device.data(), device.data() + device.size()), rc::Ok);
    ASSERT_EQ(request.second.AssignRange(app.data(), app.data() + app.size()), rc::Ok);
    ASSERT_EQ(request.third.AssignRange(list.data(), list.data() + list.size()), rc::Ok);
    CQMsgPayloadEmpty empty;
    const GUID connection{};
    ASSERT_EQ(m_handler->OnCreateActionRequest(request, connection, empty), rc::Ok);
    ASSERT_EQ(m_handler->OnCancelActionsRequest(request, connection, empty), rc::Ok);
    ASSERT_EQ(m_handler->OnRemoveActionsRequest(request, connection, empty), rc::Ok);
    const auto all = m_cloud.Requests();
    Strings routes;
    for (const auto& r : all) {
        if (r.route != "GetQev") {
            routes.push_back(r.route);
            EXPECT_NE(r.path.find("/device/other-1/app/app1"), std::string::npos) << r.path;
        }
    }
    EXPECT_EQ(routes, (Strings{"CreateAppAction", "CancelAppActions", "RemoveAppActions"}));
    EXPECT_EQ(all[0].json, "[{\"id\":\"a1\"}]");

    CQMsgPayloadStringPair start;
    ASSERT_EQ(start.first.AssignRange(app.data(), app.data() + app.size()), rc::Ok);
    ASSERT_EQ(start.second.AssignRange(list.data(), list.data() + list.size()), rc::Ok);
    CQMsgPayloadBlob reply;
    EXPECT_EQ(m_handler->OnStartActionsRequest(start, connection, reply), rc::Ok);
    EXPECT_EQ(State(u"app1", u"a1"), 2u);
}

} // namespace
