// Stand-ins for what the installer-mode and UI request services talk to:
// the host endpoint (records subscriptions), the message hub (records its
// calls), the cloud link and the setup action handler.
#pragma once

#include "cloud/core/IQCloudApi.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "messaging/IQMessageHub.h"
#include "setup/IQInstallerModeActions.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace localsvctest {

// Lets a test watch and steer the services around the code under test without real messages or
// cloud traffic. The endpoint funnels its three kinds of subscription through one helper, the hub
// turns calls into short text lines in a single list, and the cloud and setup fakes keep just the
// latest input. Public fields hold both the record and the outcome to return, so a test sets the
// outcome first and reads the record afterwards. The hub alone takes a lock. The endpoint must
// outlive the handles it gives out, because their destructors write back to it.
inline std::u16string Str(OrnStringRefBase<char16_t> ref)
{
    return ref.data == nullptr ? std::u16string() : std::u16string(ref.data, ref.length);
}

inline GUID Connection(std::uint8_t n)
{
    // Fills the whole GUID with one byte value, so different n give different connections and 0
    // gives the null GUID. FakeHub::Register prints the first byte, which makes Connection(3) show
    // up as "3" in its record.
    GUID g{};
    std::memset(&g, n, sizeof(g));
    return g;
}

class FakeEndpoint final : public OrnRefCounted<IQHostMessageEndpoint> {
public:
    class Handle final : public OrnRefCounted<IQSubscription> {
    public:
        Handle(FakeEndpoint* owner, std::uint64_t id) : m_owner(owner), m_id(id) {}
        std::uint64_t GetSubscriber() const override { return m_id; }
        std::uint64_t GetTag() const override { return 0; }
        // Lowers the endpoint's live count, so a test sees live return to 0 once the code under
        // test has let go of every handle it got.
        ~Handle() override { m_owner->live -= 1; }

    private:
        FakeEndpoint* m_owner;
        std::uint64_t m_id;
    };

    OrnCode Connect(std::uint32_t, const GUID&, std::uint32_t) override { return 0; }
    OrnCode SendNotification(IQHostMessage&, const GUID*) override { return 0; }
    OrnCode SendRequest(IQHostMessage&, const GUID*, ornmsg::IOrnMsgAbort*) override { return 0; }
    OrnCode SubscribeNotification(std::uint32_t id, IQHostNotificationListener*, IQSubscription** handle) override
    {
        return Add(id, handle);
    }
    OrnCode RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler*, IQSubscription** handle) override
    {
        return Add(id, handle);
    }
    OrnCode SubscribeChannelEvents(IQChannelEventListener*, IQSubscription** handle) override
    {
        // Channel events have no message id, so they are recorded as 0; setting failId to 0 makes
        // this subscription the one that fails.
        return Add(0, handle);
    }

    std::vector<std::uint32_t> ids; // in subscription order (0: channel events)
    int live = 0;
    // The id whose subscription is refused. Nothing fails until a test sets it, unless some code
    // subscribes with 0xFFFFFFFF itself.
    std::uint32_t failId = 0xFFFFFFFF;

private:
    OrnCode Add(std::uint32_t id, IQSubscription** handle)
    {
        // A refusal leaves ids, live and *handle untouched. A test can thus fail a subscription in
        // the middle of a series and check through live that the earlier ones were given back.
        if (id == failId) {
            return OrnCodeFromHex(0xE0010001);
        }
        // ids only grows, as the history of subscriptions, while live goes up and down with the
        // handles.
        ids.push_back(id);
        ++live;
        *handle = new Handle(this, id);
        return 0;
    }
};

class FakeHub final : public IQMessageHub {
public:
    OrnCode Register(OrnStringRefBase<char16_t> name, const GUID* connection) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Register with name "svc" and Connection(3) records "register svc 3". The last character
        // is a digit only for a first byte of 0 to 9, and connection must point at a GUID.
        calls.push_back(u"register " + Str(name) + u" " + static_cast<char16_t>(u'0' + reinterpret_cast<const std::uint8_t*>(connection)[0]));
        return 0;
    }
    OrnCode Unregister(OrnStringRefBase<char16_t> name) override
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(u"unregister " + Str(name));
        return 0;
    }
    OrnCode NotifyActionHandlers() override { return Note(u"notify"); }
    OrnCode WakeActionHandlers() override { return Note(u"wake"); }
    OrnCode Post(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text) override
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(u"post " + Str(name) + u" " + Str(text));
        // The call is recorded even when postResult is a failure, so a test can count attempts as
        // well as successes.
        return postResult;
    }
    // Send and SendBlob succeed without adding to calls, so a test cannot see them through this
    // fake.
    OrnCode Send(OrnStringRefBase<char16_t>, OrnStringRefBase<char16_t>) override { return 0; }
    OrnCode SendBlob(OrnStringRefBase<char16_t>, IOrnStream*) override { return 0; }
    OrnCode Call(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text, IOrnString* first,
                 IOrnString* second) override
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(u"call " + Str(name) + u" " + Str(text));
        // On failure the attempt is already in calls, but neither output string is written.
        if (OrnFailed(callResult)) {
            return callResult;
        }
        // Two different texts, so a caller that swaps the outputs is noticed.
        first->Assign(u"one", 3);
        second->Assign(u"two", 3);
        return 0;
    }
    OrnCode NotifyInstaller() override { return Note(u"peer200"); }

    std::vector<std::u16string> Calls()
    {
        // Returns a copy made under the lock, so the caller can compare it while other threads
        // still add calls. Reading the calls field directly skips that protection.
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }

    std::mutex lock;
    std::vector<std::u16string> calls;
    OrnCode postResult = 0;
    OrnCode callResult = 0;

private:
    // Takes the lock itself, and std::mutex is not recursive, so a method that already holds the
    // lock must not call this.
    OrnCode Note(const char16_t* what)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(what);
        return 0;
    }
};

// Just the two app action calls that fill a reply stream are played; the others answer
// NotImplemented, so an unexpected call comes back to its caller as a failure.
class FakeCloudApi final : public IQCloudApi {
public:
    OrnCode RequestRefresh() override { return rc::NotImplemented; }
    OrnCode Login(const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode Logout() override { return rc::NotImplemented; }
    OrnCode LoginOrRegister(const char16_t*, const char16_t*, const char16_t*, std::uint32_t) override
    {
        return rc::NotImplemented;
    }
    OrnCode UnlinkDevice() override { return rc::NotImplemented; }
    OrnCode ResetAccount() override { return rc::NotImplemented; }
    OrnCode InviteDevice(std::uint32_t, std::uint32_t, std::uint32_t, const char16_t*, const char16_t*) override
    {
        return rc::NotImplemented;
    }
    OrnCode LoginWithToken(const char16_t*) override { return rc::NotImplemented; }
    OrnCode ActivateDevice(std::uint32_t, const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode RemoveDevice(const char16_t*) override { return rc::NotImplemented; }
    OrnCode DeleteDevice(const char16_t*) override { return rc::NotImplemented; }
    OrnCode CancelInvitation(const char16_t*) override { return rc::NotImplemented; }
    OrnCode ResendInvitation(const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode UpdateSharedData(const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode SetMainWindowState(std::int32_t, const std::uint32_t&) override { return rc::NotImplemented; }
    OrnCode CreateAppAction(const char16_t*, const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode CancelAppActions(const char16_t*, const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode RemoveAppActions(const char16_t*, const char16_t*, const char16_t*) override { return rc::NotImplemented; }
    OrnCode StartAppActions(const char16_t* first, const char16_t* second, IOrnStream* reply) override
    {
        return Answer(u"start", first, second, reply);
    }
    OrnCode ReportAppActionResults(const char16_t* first, const char16_t* second, IOrnStream* reply) override
    {
        return Answer(u"report", first, second, reply);
    }

    std::u16string last;
    OrnCode result = 0;

private:
    OrnCode Answer(const char16_t* what, const char16_t* first, const char16_t* second, IOrnStream* reply)
    {
        // StartAppActions with "a" and "b" leaves "start a b" here. Each call overwrites the one
        // before, and both texts must be non-null because they are appended as C strings.
        last = std::u16string(what) + u" " + first + u" " + second;
        const char bytes[] = "reply-bytes";
        std::uint64_t written = 0;
        // The size leaves out the terminating null, so the reply is 11 bytes. It is written even
        // when result is a failure, so the caller has to judge by the code and not by the presence
        // of a body.
        reply->WriteAt(0, bytes, sizeof(bytes) - 1, &written);
        return result;
    }
};

class FakeSetupActions final : public IQInstallerModeActions {
public:
    OrnCode HandleActions(std::u16string_view text, IOrnString& output) override
    {
        // text is only a view of the caller's characters, so a copy is kept for checks made after
        // the call.
        seen = std::u16string(text);
        if (OrnFailed(result)) {
            return result;
        }
        // 15 is the exact length of the literal and has to change along with it.
        return output.Assign(u"[{\"version\":1}]", 15);
    }
    OrnCode GetUninstallList(std::vector<std::u16string>&) override { return 0; }

    std::u16string seen;
    OrnCode result = 0;
};

} // namespace localsvctest
