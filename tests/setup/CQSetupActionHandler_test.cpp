/*
 * Feeds JSON action lists to a setup action handler and checks both the text it answers and what
 * it passes on to the fixture's registry, which plays the peer. The first group goes through
 * Handle and reads the registry's record afterwards; that record is shared by the cases of one
 * test. The timed test uses a handler built on a clock that the peer's reply callback moves
 * forward. The second group starts and stops a handler with a real executor and publisher over
 * test factories, and watches the host endpoint's requests.
 */
#include "setup/CQSetupActionHandler.h"

#include "document/JsonText.h"
#include "setup/SetupText.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/SetupHandlerFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace setuptest;

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives the unsigned decimal form the answers use: 0xE001F646 has to read 3758224966 in the JSON,
// not a negative number.
std::string U32(OrnCode code) { return std::to_string(static_cast<std::uint32_t>(code)); }

class CQSetupActionHandlerTest : public SetupHandlerTest {
protected:
    void SetUp() override
    {
        SetupHandlerTest::SetUp();
        MakeHandler();
    }
    // Returns the call's code and hands back its text. The text starts as a marker, so a call that
    // fails without writing can be told from one that writes an empty list.
    OrnCode Handle(const std::string& input, std::string& output)
    {
        std::u16string out = u"untouched";
        CQU16Output text(out);
        const OrnCode code = handler->HandleActions(W(input), text);
        output = Narrow(out);
        return code;
    }
};

// A bad element does not fail the call: a refusal takes its place and the elements after it are
// still handled. In the mixed case the first, third and fifth elements are forwarded as 0, 1 and
// 2, while the bare 7 and the element without a version are refused in between.
TEST_F(CQSetupActionHandlerTest, AnswersEveryElementInOrder)
{
    // "P" an answer of the peer (its n-th forward), "R<code>" a refusal.
    const struct {
        const char* name;
        std::string input;
        std::string expected; // comma-separated
        // The element as written out again after parsing, with its keys in alphabetical order:
        // {"version":3,"action":"show"} arrives as {"action":"show","version":3}. Members beyond
        // these two, such as extra, are kept.
        std::vector<std::string> forwarded;
    } cases[] = {
        {"empty", "[]", "", {}},
        {"version 3 show", R"([{"version":3,"action":"show"}])", "P0", {R"({"action":"show","version":3})"}},
        {"version 3.5", R"([{"version":3.5,"action":"show"}])", "R" + U32(rc::BadData), {}},
        {"version text", R"([{"version":"3","action":"show"}])", "R" + U32(rc::BadData), {}},
        {"letter case", R"([{"version":1,"action":"Show"}])", "R" + U32(rc::BadData), {}},
        {"no action", R"([{"version":1}])", "R" + U32(rc::Absent), {}},
        {"no version", R"([{"action":"show"}])", "R" + U32(rc::Absent), {}},
        {"action number", R"([{"version":1,"action":5}])", "R" + U32(rc::BadData), {}},
        {"number element", "[5]", "R" + U32(rc::Absent), {}},
        {"string element", R"(["install"])", "R" + U32(rc::Absent), {}},
        {"overflowing version", R"([{"version":1e400,"action":"show"}])", "R" + U32(rc::BadData), {}},
        {"negative overflowing version", R"([{"version":-1e400,"action":"show"}])", "R" + U32(rc::BadData), {}},
        {"mixed",
         R"([{"version":0,"action":"install","extra":[1,{"b":2}]},7,{"version":-4,"action":"show"},)"
         R"({"action":"install"},{"version":2,"action":"install"}])",
         "P0,R" + U32(rc::Absent) + ",P1,R" + U32(rc::Absent) + ",P2",
         {R"({"action":"install","extra":[1,{"b":2}],"version":0})", R"({"action":"show","version":-4})",
          R"({"action":"install","version":2})"}},
    };
    std::string report;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both forwarding cases expect their numbering to start at P0, so the record has to be
        // empty again for each case.
        registry.forwarded.clear();
        std::string output;
        ASSERT_EQ(Handle(c.input, output), rc::Ok);
        std::vector<std::string> forwarded;
        for (const auto& f : registry.forwarded) {
            forwarded.push_back(Narrow(f));
        }
        EXPECT_EQ(forwarded, c.forwarded);
        report += c.expected + "\n" + output + "\n";
    }
    // Python's json module reads every answer: count, order, u32 results.
    const ToolResult check = RunPython(
        "import json\n"
        "lines = data.decode().split('\\n')\n"
        "ok = 0\n"
        "for shape, out in zip(lines[0::2], lines[1::2]):\n"
        "    got = json.loads(out)\n"
        "    want = [s for s in shape.split(',') if s]\n"
        "    assert isinstance(got, list) and len(got) == len(want), (shape, out)\n"
        "    for w, g in zip(want, got):\n"
        "        if w.startswith('P'):\n"
        "            assert g == {'peer': int(w[1:])}, (shape, out)\n"
        "        else:\n"
        "            assert g == {'result': int(w[1:]), 'version': 1}, (shape, out)\n"
        "            assert 0 <= g['result'] < 2**32 and type(g['result']) is int\n"
        "            assert out.index('\"result\"') < out.index('\"version\"')\n"
        "    ok += 1\n"
        "sys.stdout.write(b'ok %d' % ok)\n",
        std::vector<std::uint8_t>(report.begin(), report.end()));
    // The 13 cases give 26 lines and, after the last newline, one empty string, which zip drops.
    // The script writes its count only after the last pair, so a failed assert leaves no count to
    // compare.
    EXPECT_EQ(std::string(check.out.begin(), check.out.end()), "ok " + std::to_string(std::size(cases)));
    EXPECT_EQ(check.exitCode, 0);
}

// Each case sends the same valid element twice and expects two refusals, so a failure at the first
// element must not end the list.
TEST_F(CQSetupActionHandlerTest, PeerFailuresBecomeThatElementsAnswer)
{
    const struct {
        const char* name;
        std::function<OrnCode(const std::u16string&, std::u16string&)> answer;
        OrnCode expected;
    } cases[] = {
        {"no peer", [](const std::u16string&, std::u16string&) { return rc::ExpectedOneReply; }, rc::ExpectedOneReply},
        {"peer failure", [](const std::u16string&, std::u16string&) { return rc::IoFailed; }, rc::IoFailed},
        {"reply not JSON",
         [](const std::u16string&, std::u16string& reply) {
             // The forward itself succeeds here and only the text is broken, so the refusal comes
             // from reading the reply, not from the peer's code.
             reply = u"{oops";
             return rc::Ok;
         },
         rc::BadData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry.answer = c.answer;
        std::string output;
        ASSERT_EQ(Handle(R"([{"version":1,"action":"install"},{"version":1,"action":"install"}])", output), rc::Ok);
        const std::string refusal = R"({"result":)" + U32(c.expected) + R"(,"version":1})";
        EXPECT_EQ(output, "[" + refusal + "," + refusal + "]");
    }
    // Forwarded with an empty name: the registry addresses peer 100 whatever the name.
    EXPECT_EQ(registry.names.front(), u"");
}

// A monotonic clock that moves only when the peer takes its time.
class HandClockFactory final : public CQSetupActionHandlerFactory {
public:
    std::uint64_t Milliseconds() override { return now; }
    std::uint64_t now = 7000;
};

class ActionListTimeTest : public CQSetupActionHandlerTest {
protected:
    void SetUp() override
    {
        CQSetupActionHandlerTest::SetUp();
        // The base SetUp has already made a handler without this clock. Its reference is given up
        // before MakeHandler puts a new one in the same member.
        handler->Release();
        handler = nullptr;
        MakeHandler(&clock);
    }
    HandClockFactory clock;
};

// Each forwarded element may wait for its reply up to the request's
// time-out; the whole list is bound as well, so a peer 100 that stays
// connected and silent cannot hold the thread for a minute per element.
TEST_F(ActionListTimeTest, TheWholeListIsBoundNotOnlyEachElement)
{
    constexpr std::size_t kValid = CQSetupActionHandler::kMaxActions - 1;
    std::string input = "[";
    for (std::size_t i = 0; i < kValid; ++i) {
        input += R"({"version":1,"action":"install"},)";
    }
    input += R"({"action":"show"}])"; // refused on its own, whenever it comes
    const struct {
        const char* name;
        std::uint64_t replyMs;
        OrnCode peer;
        // How many elements may reach the peer before the rest are answered without it. At 10 ms
        // each, 255 elements take 2550 ms. At 59000 ms, two take 118000 ms and a third is not
        // begun; an equally slow reply would bring it to 177000 ms.
        std::size_t forwarded;
    } cases[] = {
        {"prompt peer", 10, rc::Ok, kValid},
        {"slow peer", 59000, rc::Ok, 2},
        {"connected and silent peer", CQSetupActionHandler::kElementWaitMs, rc::TimeOut, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry.forwarded.clear();
        // Relies on the registry recording a forward before it asks for the answer: the first call
        // sees a size of 1 and replies with peer 0. The reply is filled in even when the peer's
        // code is a failure, and the expected text shows that it is then ignored.
        registry.answer = [&](const std::u16string&, std::u16string& reply) {
            clock.now += c.replyMs;
            const std::string n = std::to_string(registry.forwarded.size() - 1);
            reply = u"{\"peer\":" + W(n) + u"}";
            return c.peer;
        };
        const std::uint64_t start = clock.now;
        std::string output;
        ASSERT_EQ(Handle(input, output), rc::Ok);
        EXPECT_EQ(registry.forwarded.size(), c.forwarded);
        EXPECT_LE(clock.now - start, CQSetupActionHandler::kRequestWaitMs);
        std::string expected = "[";
        for (std::size_t i = 0; i < kValid; ++i) {
            // With the slow peer, elements 0 and 1 show its replies and 2 to 254 are refused
            // unsent. With the silent one the peer's own code is TimeOut too, so all 255 answers
            // look alike.
            const OrnCode code = i >= c.forwarded ? rc::TimeOut : c.peer;
            expected += code == rc::Ok ? R"({"peer":)" + std::to_string(i) + "}"
                                       : R"({"result":)" + U32(code) + R"(,"version":1})";
            expected += ",";
        }
        // The last element lacks a version and is answered Absent even when the time has run out,
        // so its own fault takes precedence over the time limit.
        EXPECT_EQ(output, expected + R"({"result":)" + U32(rc::Absent) + R"(,"version":1}])");
    }
}

TEST_F(CQSetupActionHandlerTest, MalformedListsFailTheCallAndWriteNothing)
{
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "[";
    }
    deep += std::string(40, ']');
    std::string many = "[";
    // Runs to the limit inclusive and so gives 257 elements. A bare 1 would only be refused in its
    // own place, which leaves the count as the reason the call fails.
    for (std::size_t i = 0; i <= CQSetupActionHandler::kMaxActions; ++i) {
        many += i == 0 ? "1" : ",1";
    }
    many += "]";
    const struct {
        const char* name;
        std::string input;
        OrnCode expected;
    } cases[] = {
        {"object", R"({"version":1,"action":"show"})", rc::BadData},
        {"number", "5", rc::BadData},
        {"not JSON", "[{", rc::BadData},
        {"too deep", deep, rc::BadData},
        {"too many", many, rc::BadData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(Handle(c.input, output), c.expected);
        EXPECT_EQ(output, "untouched");
    }
    EXPECT_TRUE(registry.forwarded.empty());
    // Within the bounds: nested 32 deep inside an element, 256 elements.
    std::string output;
    // The outer list and the element are two levels, and the 30 brackets bring the depth to 32;
    // the 40 brackets above are past the limit.
    std::string nested = R"([{"version":1,"action":"show","x":)" + std::string(30, '[') + std::string(30, ']') + "}]";
    EXPECT_EQ(Handle(nested, output), rc::Ok);
    std::string full = "[";
    for (std::size_t i = 0; i < CQSetupActionHandler::kMaxActions; ++i) {
        full += i == 0 ? "1" : ",1";
    }
    EXPECT_EQ(Handle(full + "]", output), rc::Ok);
}

TEST_F(CQSetupActionHandlerTest, MakeErrorAnswerWritesTheUnsignedCode)
{
    CQJsonValue answer;
    ASSERT_EQ(handler->MakeErrorAnswer(OrnCodeFromHex(0xE001F646), answer), rc::Ok);
    std::u16string text;
    ASSERT_EQ(JsonToText(text, answer), rc::Ok);
    EXPECT_EQ(text, u"{\"result\":3758224966,\"version\":1}");
}

TEST_F(CQSetupActionHandlerTest, ConstructionNeedsItsDependencies)
{
    // A constructor returns no code, so the outcome is kept for ConstructionStatus. The object
    // exists even when it refuses its arguments, and still has to be released.
    CQSetupActionHandler* missing =
        new CQSetupActionHandler(&storage, nullptr, hostContext, loader, endpoint, nullptr, &defaultFactory);
    EXPECT_EQ(missing->ConstructionStatus(), rc::BadArgument);
    missing->Release();
    CQSetupActionHandler* out = nullptr;
    EXPECT_EQ(CreateSetupActionHandler(&storage, &registry, nullptr, loader, endpoint, nullptr, &out), rc::BadArgument);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CQSetupActionHandlerTest, ApplyPatchGoesToTheStorage)
{
    CQLocalStatePatchBuilder builder(nullptr);
    CQDataNode patch;
    ASSERT_EQ(builder.SetRestartNeeded(patch, true), rc::Ok);
    EXPECT_EQ(handler->ApplyPatch(patch), rc::Ok);
    EXPECT_EQ(At(kLocalData + "/restartNeeded"), "true");
    EXPECT_EQ(handler->GetHostContext(), hostContext);
}

} // namespace

namespace {

using namespace setuptest;

// Parts over hand-driven timers and monitors, and a counting task listener
// in place of the setup progress monitor.
class HandDrivenParts final : public CQSetupActionHandlerFactory {
public:
    // Builds the real executor and swaps only the factory from which it takes its own parts. The
    // object is handed out even when its construction failed; the returned status tells the two
    // cases apart.
    OrnCode CreateInstallExecutor(IQSetupCallbacks* callbacks, CQDocStore* docStore, CQComponentLoader* loader,
                                  OrnLogger* logger, IQHostMessageEndpoint* endpoint, CQDelayedPublisher* publisher,
                                  std::unique_ptr<CQInstallExecutor>& out) override
    {
        out = std::make_unique<CQInstallExecutor>(callbacks, docStore, loader, logger, endpoint, publisher,
                                                  &executorFactory);
        return out->ConstructionStatus();
    }
    OrnCode CreateDelayedPublisher(CQDocStore* docStore, IQSetupCallbacks* callbacks, OrnLogger* logger,
                                   std::unique_ptr<CQDelayedPublisher>& out) override
    {
        out = std::make_unique<CQDelayedPublisher>(docStore, callbacks, logger, &publisherFactory);
        return out->ConstructionStatus();
    }
    // Both factories are passed by address to the parts made above, so this object has to live as
    // long as those parts do.
    TestExecutorFactory executorFactory;
    ManualPublisherFactory publisherFactory;
};

class CQSetupActionHandlerLifeTest : public SetupHandlerTest {
protected:
    void SetUp() override
    {
        SetupHandlerTest::SetUp();
        MakeHandler(&parts);
    }
    // Runs while parts is still alive, since members are destroyed only after TearDown. A test
    // that releases the handler itself must leave the pointer null for the base.
    void TearDown() override
    {
        SetupHandlerTest::TearDown();
        handler = nullptr;
    }
    HandDrivenParts parts;
};

TEST_F(CQSetupActionHandlerLifeTest, FailedStartStopsBothPartsAndALaterStartWorks)
{
    // Makes the publisher's half of the start fail. The executor is already started by then, so
    // Start has to undo that before it returns the publisher's code.
    parts.publisherFactory.failMonitor = rc::NotOpened;
    EXPECT_EQ(handler->Start(), rc::NotOpened);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u); // the executor was stopped again
    parts.publisherFactory.failMonitor = rc::Ok;
    ASSERT_EQ(handler->Start(), rc::Ok);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 1u);
    EXPECT_EQ(At(kLocalData + "/network_state/network_state/internet_state"), "online");
    EXPECT_EQ(handler->Stop(), rc::Ok);
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u);
}

TEST_F(CQSetupActionHandlerLifeTest, RepeatedStartStopCycles)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(handler->Start(), rc::Ok) << i;
        // Begins the publisher's completion watch in each round, so that Stop has a running watch
        // to end and the check after it means something.
        ASSERT_EQ(handler->GetServiceInterface()->OnNotify(), rc::Ok);
        ASSERT_EQ(handler->Stop(), rc::Ok) << i;
        ASSERT_FALSE(handler->PublisherForTesting()->WatchStateForTesting().watching);
    }
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u);
    EXPECT_EQ(parts.publisherFactory.monitorsAlive, 1); // the mirror stays until destruction
    EXPECT_EQ(CountingTaskListener::alive, 0);
}

TEST_F(CQSetupActionHandlerLifeTest, HubCallsReachTheParts)
{
    ASSERT_EQ(handler->Start(), rc::Ok);
    IQHubActionHandler* listener = handler->GetServiceInterface();
    // 11202: the publisher's completion watch begins.
    ASSERT_EQ(listener->OnNotify(), rc::Ok);
    EXPECT_TRUE(handler->PublisherForTesting()->WatchStateForTesting().watching);
    // Text posted to "installer": with nothing to install the runner says so
    // and the call still succeeds.
    EXPECT_EQ(listener->OnInstallerMessage(OrnStringRefBase<char16_t>::FromCString(u"{}")), rc::Ok);
    EXPECT_EQ(listener->OnWake(), rc::Ok);
    // Released while started: destruction stops both parts first.
    handler->Release();
    handler = nullptr;
    EXPECT_EQ(FakeHostEndpoint::Listed(endpoint->requests), 0u);
}

} // namespace
