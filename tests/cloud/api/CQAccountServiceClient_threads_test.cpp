/*
 * Drives CQAccountServiceClient against an account service with a scripted backend: a test pushes
 * the next answer, calls a log-in method, and checks the mapped result, the stored setting, the
 * secrets handed out or the log. The client takes its clock from ClockFactory, which a test can
 * switch to a fixed time or a failing read. Events are delivered on another thread, so the tests
 * wait for them with a time limit instead of reading at once.
 */
#include "cloud/api/CQAccountServiceClient.h"

#include "base/log/OrnLog.h"
#include "tests/cloud/AccountTestBed.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

namespace {

// The client refuses to come up without a patch sink, so the fixture hands it this one, which
// accepts patches and drops them.
class NullPatchSink final : public IQPatchSink {
public:
    OrnCode PostPatch(CQDataNode&) override { return rc::Ok; }
    OrnCode PostPatchFrom(CQDataNode&, const char16_t*, IOrnStream*) override { return rc::Ok; }
};

// Filled on the delivering thread and read on the test's. Code that looks at events directly must
// hold lock, as the entitlement test does.
class EventRecorder final : public IQAccountEventListener {
public:
    void OnAccountEvent(const char16_t* name, std::uint64_t length) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The text is built from the length passed in, not up to a terminator, so its size later
        // shows which length the client gave.
        events.emplace_back(name, length);
        done.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is tested before the first wait, so events that arrived before the call
        // count too. With fewer than n after five seconds the result is false.
        return done.wait_for(guard, std::chrono::seconds(5), [&] { return events.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::u16string> events;
};

// A clock whose time the test sets.
class FixedClock final : public OrnSystemClock {
public:
    explicit FixedClock(std::uint64_t t, OrnCode code) : m_time(t), m_code(code) {}
    OrnCode GetTime(std::uint64_t& out) override
    {
        // The time is written even when the code is a failure, so a client that went by the value
        // instead of the code would be noticed.
        out = m_time;
        return m_code;
    }

private:
    std::uint64_t m_time;
    OrnCode m_code;
};

class ClockFactory final : public CQAccountServiceClientFactory {
public:
    OrnCode CreateClock(std::unique_ptr<OrnSystemClock>& out) override
    {
        if (fixed) {
            // The clock copies both values, so a change to the factory's fields reaches only
            // clocks created afterwards. The unreadable-clock test changes them between two
            // log-ins and passes only if the client asks for a new clock the second time.
            out = std::make_unique<FixedClock>(time, clockCode);
            return rc::Ok;
        }
        return CQAccountServiceClientFactory::CreateClock(out);
    }
    bool fixed = false;
    std::uint64_t time = 0;
    OrnCode clockCode = rc::Ok;
};

class AccountClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_account = std::make_unique<FrameworkAccount>(m_loader);
        m_client = std::make_unique<CQAccountServiceClient>(&m_sink, m_loader, &m_store, &m_log, &m_factory);
        ASSERT_EQ(m_client->Status(), rc::Ok);
    }
    void TearDown() override
    {
        // The client goes first because it was built on the loader and calls the account's
        // service. The loader is a plain pointer, so it has to be released by hand, after its
        // users.
        m_client.reset();
        m_account.reset();
        m_loader->Release();
    }
    ScriptedAccountBackend& Backend() { return *m_account->backend; }
    // "blockingSince" as sqlite3 reads it from the framework's stores, or
    // "" when absent.
    std::string BlockingSince()
    {
        const std::string db = m_machine.Root() + "/framework/ravoredurer/stores.db";
        // A separate process opens the database, so the tests see what has reached the file and
        // not a value that is merely held in memory.
        const ToolResult r = RunTool("sqlite3 '" + db +
                                     "' \"SELECT value FROM settings WHERE section = 'qev.cloudInfos'"
                                     " AND name = 'blockingSince'\"");
        // EXPECT rather than ASSERT: a fatal gtest check returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_EQ(r.exitCode, 0);
        std::string text(r.out.begin(), r.out.end());
        // The tool ends a printed row with a line break, which would spoil the comparison and the
        // number conversion. An absent setting prints no row, so the text is empty already.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    CloudMachine m_machine;
    CapturingLogger m_log{kOrnLogLevelTrace};
    CQComponentLoader* m_loader = nullptr;
    std::unique_ptr<FrameworkAccount> m_account;
    NullPatchSink m_sink;
    CQDocStore m_store;
    ClockFactory m_factory;
    std::unique_ptr<CQAccountServiceClient> m_client;
};

// Every log-in call passes 30000 ms and maps the service's code: the two
// "refused" codes become 0xE001F93C, the rest pass unchanged.
TEST_F(AccountClientTest, LoginResultsAreMappedAndCarryTheTimeout)
{
    const struct {
        std::uint32_t framework;
        std::uint32_t returned;
    } cases[] = {
        {0, 0},
        {0xE001F97D, 0xE001F93C},
        {0xE001F97E, 0xE001F93C},
        {0xE001F93D, 0xE001F93D},
        {0xE001F93F, 0xE001F93F},
        {0xE001F970, 0xE001F970},
        {0xE001F973, 0xE001F973},
        {0xE001F97C, 0xE001F97C},
        {0xE0010001, 0xE0010001},
    };
    // Nine codes through three log-in methods make 27 calls, each with its own answer pushed just
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framework);
        for (int call = 0; call < 3; ++call) {
            Backend().Push({static_cast<FwCode>(c.framework)});
            OrnCode result = 0;
            switch (call) {
            case 0: result = m_client->Login(u"ann", u"pw"); break;
            case 1: result = m_client->Register(u"ann", u"pw", u"third"); break;
            default: result = m_client->LoginWithToken(u"tok"); break;
            }
            EXPECT_EQ(static_cast<std::uint32_t>(result), c.returned) << "call " << call;
        }
    }
    for (const std::uint32_t t : Backend().Timeouts()) {
        EXPECT_EQ(t, 30000u);
    }
    // The first call was Login with code 0; the backend's entry names the user and leaves the
    // password out.
    EXPECT_EQ(Backend().Calls().front(), "signin:ann");
}

// 0xE001F97B records the system time (100-ns units since 1601) as
// "blockingSince"; the next call with any other result removes it. Checked
// with sqlite3 against Python's clock.
TEST_F(AccountClientTest, BlockingSinceFollowsTheServiceWithTheSystemTime)
{
    Backend().Push({static_cast<FwCode>(0xE001F97B)});
    EXPECT_EQ(static_cast<std::uint32_t>(m_client->Login(u"ann", u"pw")), 0xE001F97Bu);
    const std::string stored = BlockingSince();
    ASSERT_FALSE(stored.empty());
    // Unix seconds times 10^7 give 100-ns units. The constant is the span from 1601 to 1970 in the
    // same units: 134774 days * 86400 s * 10^7 = 116444736000000000.
    const ToolResult py = RunPython("import time\nsys.stdout.write(str(int(time.time() * 10**7) + 116444736000000000).encode())\n");
    ASSERT_EQ(py.exitCode, 0);
    const long long now = std::stoll(std::string(py.out.begin(), py.out.end()));
    const long long written = std::stoll(stored);
    EXPECT_LE(written, now);
    // 600000000 units of 100 ns are 60 s. The upper bound above holds because Python reads its
    // clock after the log-in has stored the time.
    EXPECT_GT(written, now - 600000000LL) << "more than a minute off";

    // A refusal that is not blocking removes it, just like a success.
    Backend().Push({static_cast<FwCode>(0xE001F97E)});
    EXPECT_EQ(static_cast<std::uint32_t>(m_client->Login(u"ann", u"pw")), 0xE001F93Cu);
    EXPECT_EQ(BlockingSince(), "");
    // Stored again, this time through the token log-in, so that the removal checked at the end is
    // the work of the success and not of the refusal before it.
    Backend().Push({static_cast<FwCode>(0xE001F97B)});
    (void)m_client->LoginWithToken(u"tok");
    EXPECT_NE(BlockingSince(), "");
    Backend().Push({0});
    EXPECT_EQ(m_client->Login(u"ann", u"pw"), rc::Ok);
    EXPECT_EQ(BlockingSince(), "");
}

// A clock that cannot be read: the clock's code is returned, nothing stored.
TEST_F(AccountClientTest, BlockingWithAnUnreadableClockReturnsTheClocksCode)
{
    m_factory.fixed = true;
    m_factory.clockCode = rc::IoFailed;
    Backend().Push({static_cast<FwCode>(0xE001F97B)});
    EXPECT_EQ(m_client->Login(u"ann", u"pw"), rc::IoFailed);
    EXPECT_EQ(BlockingSince(), "");
    m_factory.clockCode = rc::Ok;
    m_factory.time = 133000000000000000ULL;
    Backend().Push({static_cast<FwCode>(0xE001F97B)});
    (void)m_client->Login(u"ann", u"pw");
    // With a fixed clock the stored text can be compared exactly: it is the 64-bit time in decimal
    // digits.
    EXPECT_EQ(BlockingSince(), "133000000000000000");
}

// The secrets follow the login state: a credential in states 0 and 1, the
// invitation token only in state 2; otherwise 0xE0010054 and nothing read.
TEST_F(AccountClientTest, SecretsOnlyInTheirLoginStates)
{
    OrnWideString text;
    std::uint32_t state = 0;
    ASSERT_EQ(m_client->GetLoginState(state), rc::Ok);
    // State 3 is both the start and the state after Logout; neither secret is handed out in it.
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(m_client->GetCredential(text), rc::IncompatibleBuffer);
    EXPECT_EQ(m_client->GetInvitationToken(text), rc::IncompatibleBuffer);
    EXPECT_FALSE(m_client->IsLoggedIn());

    // This answer, with true as its last field, leaves the account in state 2, where its text is
    // the invitation token. The answers with false further down carry a credential instead.
    Backend().Push({0, u"invite-7", true});
    ASSERT_EQ(m_client->LoginWithToken(u"tok"), rc::Ok);
    EXPECT_EQ(m_account->State(), 2u);
    EXPECT_EQ(m_client->GetCredential(text), rc::IncompatibleBuffer);
    ASSERT_EQ(m_client->GetInvitationToken(text), rc::Ok);
    EXPECT_EQ(std::u16string(text.Data(), text.Length()), u"invite-7");
    EXPECT_TRUE(m_client->IsLoggedIn());

    const struct {
        const char* what;
        std::function<OrnCode()> login;
        std::uint32_t state;
    } withCredential[] = {
        {"registered", [&] { return m_client->Register(u"ann", u"pw", u"x"); }, ornbase::kLoginStateRegistered},
        {"logged in", [&] { return m_client->Login(u"ann", u"pw"); }, ornbase::kLoginStateLoggedIn},
    };
    // There is no log-out between the rounds: Register starts from state 2 and Login from the
    // registered state, so each has to replace the state and the secret left by the one before.
    for (const auto& c : withCredential) {
        SCOPED_TRACE(c.what);
        Backend().Push({0, u"cred-9", false});
        ASSERT_EQ(c.login(), rc::Ok);
        EXPECT_EQ(m_account->State(), c.state);
        EXPECT_TRUE(m_client->IsLoggedIn());
        EXPECT_EQ(m_client->GetInvitationToken(text), rc::IncompatibleBuffer);
        ASSERT_EQ(m_client->GetCredential(text), rc::Ok);
        EXPECT_EQ(std::u16string(text.Data(), text.Length()), u"cred-9");
    }

    EXPECT_EQ(m_client->Logout(), rc::Ok);
    EXPECT_EQ(m_account->State(), 3u);
}

// Passwords, tokens and credentials never reach the log.
TEST_F(AccountClientTest, NoSecretIsLogged)
{
    Backend().Push({static_cast<FwCode>(0xE001F97D)});
    (void)m_client->Login(u"ann", u"pass-secret");
    Backend().Push({0, u"cred-secret"});
    (void)m_client->LoginWithToken(u"token-secret");
    OrnWideString text;
    (void)m_client->GetCredential(text);
    // The password, the token and the credential all contain the word searched for, so one search
    // covers the three. The logger captures from trace level up, and the calls above include a
    // refusal, a success and a read of the credential.
    for (const auto& r : m_log.Records()) {
        for (const std::u16string& t : r.texts) {
            EXPECT_EQ(t.find(u"secret"), std::u16string::npos);
        }
    }
}

// The service's events: a warning while no listener is set, then
// "entitlement_change" (18 units) to the listener.
TEST_F(AccountClientTest, EntitlementEventsReachTheListenerOnceSet)
{
    ASSERT_EQ(m_client->Subscribe(), rc::Ok);
    Backend().Push({0});
    ASSERT_EQ(m_client->Login(u"ann", u"pw"), rc::Ok);
    // Delivered on the module's thread: wait for its warning to show.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto warned = [&] {
        for (const auto& r : m_log.Records()) {
            for (const std::u16string& t : r.texts) {
                if (r.level == kOrnLogLevelWarning && t == u"no account event listener") {
                    return true;
                }
            }
        }
        return false;
    };
    // Polled, because the logger offers the test nothing to wait on here. The deadline ends the
    // loop when no warning comes, and the check after it then fails.
    while (!warned() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(warned());

    // Set only after the warning has shown: by then the first event has been handled without a
    // listener, so it cannot reach the recorder and turn the single expected event into two.
    EventRecorder events;
    m_client->SetEventListener(&events);
    Backend().Push({0});
    ASSERT_EQ(m_client->Login(u"ann", u"pw"), rc::Ok);
    ASSERT_TRUE(events.WaitFor(1));
    // The recorder is a local of this test, so the client has to let go of its address before the
    // test returns.
    m_client->SetEventListener(nullptr);
    std::lock_guard<std::mutex> guard(events.lock);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0], u"entitlement_change");
    EXPECT_EQ(events.events[0].size(), 18u);
}

// Without a patch sink or document store the client does not come up.
TEST_F(AccountClientTest, MissingDependenciesFailConstruction)
{
    CQAccountServiceClient noSink(nullptr, m_loader, &m_store, nullptr, &m_factory);
    EXPECT_EQ(noSink.Status(), rc::BadArgument);
    CQAccountServiceClient noStore(&m_sink, m_loader, nullptr, nullptr, &m_factory);
    EXPECT_EQ(noStore.Status(), rc::BadArgument);
    // A client that failed to come up can still be called: Login gives the construction's code and
    // IsLoggedIn is false.
    EXPECT_EQ(noStore.Login(u"a", u"b"), rc::BadArgument);
    EXPECT_FALSE(noStore.IsLoggedIn());
}

} // namespace
