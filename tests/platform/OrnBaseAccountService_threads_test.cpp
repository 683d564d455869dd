#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseAccountService.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ornbasetest::CountingSink;
using ornbasetest::Ref;
using ornbasetest::TextOut;

// A scripted account server: each call takes the next answer; it records
// what it was called with and fails the test when two calls overlap.
class ScriptedBackend final : public IOrnBaseAccountBackend {
public:
    struct Answer {
        FwCode code;
        std::u16string secret;
        bool invitation;
    };
    // Answers are consumed first in, first out, whichever method asks, so a test has to push them
    // in the order its calls will reach the backend.
    void Push(Answer a)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back(std::move(a));
    }
    // Logs the name and the third text but not the second argument. Copying UTF-16 units into a
    // char string keeps only ASCII intact, which is enough for the names and tokens used here.
    FwCode SignUp(std::u16string_view name, std::u16string_view, std::u16string_view third,
                  std::uint32_t timeoutMs, OrnBasEvent*, OrnBaseAccountGrant* grant) override
    {
        return Next("signup:" + std::string(name.begin(), name.end()) + ":" + std::string(third.begin(), third.end()),
                    timeoutMs, grant);
    }
    FwCode SignIn(std::u16string_view name, std::u16string_view, std::uint32_t timeoutMs, OrnBasEvent*,
                  OrnBaseAccountGrant* grant) override
    {
        return Next("signin:" + std::string(name.begin(), name.end()), timeoutMs, grant);
    }
    FwCode Redeem(std::u16string_view token, std::uint32_t timeoutMs, OrnBasEvent*,
                  OrnBaseAccountGrant* grant) override
    {
        return Next("redeem:" + std::string(token.begin(), token.end()), timeoutMs, grant);
    }
    // A sign-out carries no timeout and fills no grant. The zero keeps the "@" suffix out of its
    // log entry, so it reads "signout:inv-1" where a sign-in reads "signin:ann@30000".
    FwCode SignOut(std::u16string_view secret, OrnBasEvent*) override
    {
        return Next("signout:" + std::string(secret.begin(), secret.end()), 0, nullptr);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // Overlaps are only counted here. LogInCallsAreSerialised is the test that requires the count
    // to be zero.
    std::atomic<int> overlaps{0};

private:
    // Common path of all four calls: note the entry, log the call, take an answer, fill the grant.
    // The grant is written even when the answer is a refusal, so the service must go by the
    // returned code.
    FwCode Next(std::string call, std::uint32_t timeoutMs, OrnBaseAccountGrant* grant)
    {
        // The entry is counted before m_lock is taken. If the lock covered the whole method, it
        // would serialise the callers itself and hide the overlap this counter looks for.
        if (++m_inside > 1) {
            ++overlaps;
        }
        // Give an overlapping call time to show itself.
        std::this_thread::yield();
        // Used when the script has run out. It suits a sign-out, but for a sign-in it is a success
        // without a secret, which the service reports as BadData.
        Answer a{fwrc::Ok, u"", false};
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(call + (timeoutMs != 0 ? "@" + std::to_string(timeoutMs) : ""));
            if (!m_answers.empty()) {
                a = m_answers.front();
                m_answers.pop_front();
            }
        }
        if (grant != nullptr) {
            grant->secret = a.secret;
            grant->invitation = a.invitation;
        }
        --m_inside;
        return a.code;
    }

    std::mutex m_lock;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_calls;
    std::atomic<int> m_inside{0};
};

class EventSink final : public IOrnBaseAccountEventSink {
public:
    FwCode OnEntitlementChange() override { return counter.OnChanged(); }
    CountingSink counter;
};

// Unlike EventSink, this sink is asked for its interface through QueryInterface. It reports a
// known id as found even when the version is above 1, but then returns null.
class SyncSink final : public IOrnBaseSyncSink {
public:
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) override
    {
        *found = id == kIdOrnBaseSyncSink ? 1 : 0;
        return *found != 0 && version <= 1 ? this : nullptr;
    }
    FwCode RequestSync() override { return counter.OnChanged(); }
    CountingSink counter;
};

class OrnBaseAccountServiceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is redirected before the module is created, so that anything the module
        // resolves under it during creation lands in the temporary folder.
        machine::SetMachineRootForTesting(m_root.Path());
        m_backend = std::make_shared<ScriptedBackend>();
        OrnBaseAccountService::SetBackend(m_backend);
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->QueryService(kOrnBaseServiceAccount, m_account.OutVoid()), fwrc::Ok);
    }
    void TearDown() override
    {
        // Both settings are global to the process. Left in place, they would carry this test's
        // backend and a deleted folder into the next test.
        OrnBaseAccountService::SetBackend(nullptr);
        machine::SetMachineRootForTesting("");
    }

    // Everything the account's getters report, taken together. The defaulted comparison covers
    // every field, so a stale credential or invitation shows up even when the state number is
    // right.
    struct View {
        std::uint32_t state;
        std::uint32_t loggedIn;
        FwCode credential;
        std::u16string credentialText;
        FwCode invitation;
        std::u16string invitationText;
        bool operator==(const View&) const = default;
    };
    View Look()
    {
        View v{};
        EXPECT_EQ(m_account->GetLoginState(&v.state), fwrc::Ok);
        EXPECT_EQ(m_account->GetLoggedIn(&v.loggedIn), fwrc::Ok);
        // One TextOut serves both getters, so its text is taken only after Ok. Otherwise a failed
        // invitation read could pick up the credential left by the read before it.
        TextOut text;
        v.credential = m_account->GetCredential(&text);
        v.credentialText = v.credential == fwrc::Ok ? text.text : u"";
        v.invitation = m_account->GetInvitationToken(&text);
        v.invitationText = v.invitation == fwrc::Ok ? text.text : u"";
        return v;
    }

    // Members are destroyed in reverse order: the account and module references go first, the
    // temporary folder last.
    TempDir m_root;
    std::shared_ptr<ScriptedBackend> m_backend;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseAccountService> m_account;
};

TEST_F(OrnBaseAccountServiceThreads, TheStateMachineFollowsTheServersAnswers)
{
    // A sign-in (or a token redeemed for a credential) is state 0, a new
    // account state 1: the cloud link signs a linked device in again only
    // after a log-in. Every state with a secret is logged in.
    const View loggedOut{3, 0, fwrc::NoSuchValue, u"", fwrc::NoSuchValue, u""};
    // A credential and an invitation token never appear together in these views. State 2 holds
    // only an invitation yet counts as logged in, and state 3 holds neither.
    const View registered{1, 1, fwrc::Ok, u"cred-r", fwrc::NoSuchValue, u""};
    const View loggedIn{0, 1, fwrc::Ok, u"cred-1", fwrc::NoSuchValue, u""};
    const View invited{2, 1, fwrc::NoSuchValue, u"", fwrc::Ok, u"inv-1"};
    const FwCode blocked = fwrc::Hex(0xE001F97B);
    const FwCode wrongPassword = fwrc::Hex(0xE001F97E);

    enum Op { Register, Login, Token, Logout };
    // Each step starts from the state the previous one left, so the order of the rows matters. The
    // refused token step, for example, proves something only because the log-in before it left
    // cred-1 in place.
    struct Step {
        Op op;
        ScriptedBackend::Answer answer; // code 1: the call must not reach the server
        FwCode expected;
        View after;
    } const steps[] = {
        {Login, {blocked, u"", false}, blocked, loggedOut},
        {Login, {wrongPassword, u"", false}, wrongPassword, loggedOut},
        {Register, {fwrc::Ok, u"cred-r", false}, fwrc::Ok, registered},
        {Login, {fwrc::Ok, u"cred-1", false}, fwrc::Ok, loggedIn},
        // A refused call leaves the account as it was.
        {Token, {wrongPassword, u"", false}, wrongPassword, loggedIn},
        {Token, {fwrc::Ok, u"inv-1", true}, fwrc::Ok, invited},
        {Logout, {fwrc::Ok, u"", false}, fwrc::Ok, loggedOut},
        {Logout, {1, u"", false}, fwrc::Ok, loggedOut},
        {Token, {fwrc::Ok, u"cred-1", false}, fwrc::Ok, loggedIn},
        // The server cannot be told: the device is logged out all the same.
        {Logout, {fwrc::IoFailed, u"", false}, fwrc::IoFailed, loggedOut},
        // A success without a secret is bad data, not a log-in.
        {Login, {fwrc::Ok, u"", false}, fwrc::BadData, loggedOut},
        {Login, {fwrc::Ok, u"x", true}, fwrc::BadData, loggedOut},
    };
    int i = 0;
    for (const Step& s : steps) {
        // Code 1 marks the repeated log-out. Pushing an answer for it would leave one unused in
        // the queue and shift every later step by one. If that log-out did reach the backend, the
        // default answer would hide it here, and only the call count below would show it.
        if (s.answer.code != 1) {
            m_backend->Push(s.answer);
        }
        FwCode rc = fwrc::Ok;
        switch (s.op) {
        case Register: rc = m_account->Register(u"ann", u"pw", u"third", 30000); break;
        case Login: rc = m_account->Login(u"ann", u"pw", 30000); break;
        case Token: rc = m_account->LoginWithToken(u"tok", 30000); break;
        case Logout: rc = m_account->Logout(); break;
        }
        EXPECT_EQ(rc, s.expected) << "step " << i;
        // The state is read after refused steps as well, so a failure that disturbs the account is
        // reported at the step that caused it.
        EXPECT_TRUE(Look() == s.after) << "step " << i;
        ++i;
    }
    // Twelve steps make eleven calls, since the repeated log-out makes none. Indexes 0 to 6
    // therefore match the step numbers, and from index 7 on a call belongs to the step one higher:
    // the redeem at 7 is step 8.
    const std::vector<std::string> calls = m_backend->Calls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[0], "signin:ann@30000");
    EXPECT_EQ(calls[2], "signup:ann:third@30000");
    EXPECT_EQ(calls[4], "redeem:tok@30000");
    EXPECT_EQ(calls[6], "signout:inv-1") << "log-out hands the server the secret it gave";
    EXPECT_EQ(calls.size(), 11u) << "a second log-out does not reach the server";
    EXPECT_EQ(calls[7], "redeem:tok@30000");
}

TEST_F(OrnBaseAccountServiceThreads, BadArgumentsNeverReachTheServer)
{
    // Long enough to exceed the service's length limit, tried once as the name and once as the
    // password.
    const std::u16string huge(5000, u'x');
    EXPECT_EQ(m_account->Login(u"", u"pw", 30000), fwrc::BadArgument);
    EXPECT_EQ(m_account->Login(huge, u"pw", 30000), fwrc::BadArgument);
    EXPECT_EQ(m_account->Login(u"ann", huge, 30000), fwrc::BadArgument);
    EXPECT_EQ(m_account->Register(u"", u"pw", u"", 30000), fwrc::BadArgument);
    EXPECT_EQ(m_account->LoginWithToken(u"", 30000), fwrc::BadArgument);
    EXPECT_EQ(m_account->GetLoginState(nullptr), fwrc::BadArgument);
    EXPECT_EQ(m_account->GetCredential(nullptr), fwrc::BadArgument);
    // The log covers all the calls above, so an argument that was refused only after asking the
    // backend would still fail here.
    EXPECT_TRUE(m_backend->Calls().empty());
}

TEST_F(OrnBaseAccountServiceThreads, ChangesTellEventSinksAndSyncSinks)
{
    // Sinks are declared before their registrations, so on leaving the test each registration is
    // released while its sink still exists.
    EventSink events;
    Ref<IFwRefCounted> eventReg;
    ASSERT_EQ(m_account->SubscribeEvents(&events, eventReg.Out()), fwrc::Ok);
    Ref<IOrnBaseNotificationService> notifications;
    ASSERT_EQ(m_module->RequestNotificationService({notifications.OutVoid(), 1}), fwrc::Ok);
    SyncSink sync;
    Ref<IFwRefCounted> syncReg;
    ASSERT_EQ(notifications->RegisterSyncSink(&sync, syncReg.Out()), fwrc::Ok);

    m_backend->Push({fwrc::Hex(0xE001F97E), u"", false});
    EXPECT_LT(m_account->Login(u"ann", u"pw", 30000), 0);
    m_backend->Push({fwrc::Ok, u"cred", false});
    ASSERT_EQ(m_account->Login(u"ann", u"pw", 30000), fwrc::Ok);
    // Both sinks are awaited before the log-out, which ties the first call to the log-in and the
    // second to the log-out.
    ASSERT_TRUE(events.counter.WaitFor(1));
    ASSERT_TRUE(sync.counter.WaitFor(1));
    // No answer is queued for this call; the backend's default success serves it.
    ASSERT_EQ(m_account->Logout(), fwrc::Ok);
    ASSERT_TRUE(events.counter.WaitFor(2));
    ASSERT_TRUE(sync.counter.WaitFor(2));
    // The refused log-in told nobody: one call per change.
    EXPECT_EQ(events.counter.Calls(), 2);
    EXPECT_EQ(sync.counter.Calls(), 2);
}

TEST_F(OrnBaseAccountServiceThreads, LogInCallsAreSerialised)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // All 200 answers are queued before the threads start. A log-in that found the queue empty
    // would get a success without a secret and fail.
    for (int i = 0; i < kThreads * kCalls; ++i) {
        m_backend->Push({fwrc::Ok, u"cred", false});
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            Ref<IOrnBaseAccountService> account;
            // A failed ASSERT leaves only this lambda, not the test. The missing calls would then
            // show up in the total checked at the end.
            ASSERT_EQ(m_module->QueryService(kOrnBaseServiceAccount, account.OutVoid()), fwrc::Ok);
            for (int i = 0; i < kCalls; ++i) {
                EXPECT_EQ(account->Login(u"ann", u"pw", 30000), fwrc::Ok);
                // 9 is no login state, so an output left unwritten cannot pass. Nobody logs out,
                // so the state must read as logged in even while another thread is halfway through
                // its own log-in.
                std::uint32_t state = 9;
                EXPECT_EQ(account->GetLoginState(&state), fwrc::Ok);
                EXPECT_EQ(state, ornbase::kLoginStateLoggedIn);
            }
        });
    }
    // The threads use the fixture's module and backend, so they are joined before the counts are
    // read and the fixture is torn down.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(m_backend->overlaps.load(), 0);
    EXPECT_EQ(m_backend->Calls().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(OrnBaseAccountServiceThreads, WithoutAServerEveryLogInIsRefused)
{
    // The account object already exists at this point, so the test also shows that removing the
    // backend takes effect for accounts handed out earlier.
    OrnBaseAccountService::SetBackend(nullptr);
    EXPECT_EQ(m_account->Login(u"ann", u"pw", 30000), fwrc::NotSupported);
    EXPECT_EQ(m_account->LoginWithToken(u"tok", 30000), fwrc::NotSupported);
    EXPECT_EQ(m_account->Register(u"ann", u"pw", u"", 30000), fwrc::NotSupported);
    // Starts at 0, the logged-in state in the table test above, so a getter that wrote nothing
    // would be caught.
    std::uint32_t state = 0;
    ASSERT_EQ(m_account->GetLoginState(&state), fwrc::Ok);
    EXPECT_EQ(state, ornbase::kLoginStateLoggedOut);
}

} // namespace
