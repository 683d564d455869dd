// The account service of the framework base module: the user's log-in to
// the maker's account. It is a small state machine over a back end that
// speaks to the account server (tests install their own back end). The
// states say what the cloud link does with the log-in:
//
//   login state 0  logged in: a credential of an existing account (a
//                  sign-in, or a token the server redeemed for one). A
//                  device linked already authenticates with it and is the
//                  account's administrator again; an unlinked one is linked.
//   login state 1  registered: the credential of an account just made; the
//                  device is linked to it.
//   login state 2  logged in with an invitation: an invitation token
//   login state 3  logged out: neither credential nor invitation token
//
// Every change of state tells the sync sinks of the notification service and
// the event sinks registered here (entitlements follow the account).
// Counted; callable on any thread; log-in calls are serialised and may take
// up to their time-out, unless Cancel ends them first. Secrets are handed
// out only through GetCredential and GetInvitationToken and never logged.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/sys/IOrnString.h"

#include <cstdint>
#include <string>
#include <string_view>

class OrnBasEvent;

namespace ornbase {
constexpr std::uint32_t kLoginStateLoggedIn = 0;
constexpr std::uint32_t kLoginStateRegistered = 1;
constexpr std::uint32_t kLoginStateInvited = 2;
constexpr std::uint32_t kLoginStateLoggedOut = 3;
} // namespace ornbase

// Told when the account's entitlements may have changed; called on the
// module's delivery thread.
class IOrnBaseAccountEventSink {
public:
    [[nodiscard]] virtual FwCode OnEntitlementChange() = 0;

protected:
    ~IOrnBaseAccountEventSink() = default;
};

// What the account server grants on a successful call.
struct OrnBaseAccountGrant {
    std::u16string secret;   // credential or invitation token
    bool invitation = false; // the secret is an invitation token
};

// The account server as the service sees it. Its results are passed on
// unchanged (0 success; the server's refusals, 0xE001F97B while it blocks
// this device, and so on). Called with the service's call lock held; cancel
// (never null) is set from another thread to end the exchange at once.
class IOrnBaseAccountBackend {
public:
    virtual ~IOrnBaseAccountBackend() = default;
    [[nodiscard]] virtual FwCode SignUp(std::u16string_view name, std::u16string_view password,
                                        std::u16string_view third, std::uint32_t timeoutMs,
                                        OrnBasEvent* cancel, OrnBaseAccountGrant* grant) = 0;
    [[nodiscard]] virtual FwCode SignIn(std::u16string_view name, std::u16string_view password,
                                        std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                        OrnBaseAccountGrant* grant) = 0;
    [[nodiscard]] virtual FwCode Redeem(std::u16string_view token, std::uint32_t timeoutMs,
                                        OrnBasEvent* cancel, OrnBaseAccountGrant* grant) = 0;
    [[nodiscard]] virtual FwCode SignOut(std::u16string_view secret, OrnBasEvent* cancel) = 0;
};

class IOrnBaseAccountService : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode Register(std::u16string_view name, std::u16string_view password,
                                          std::u16string_view third, std::uint32_t timeoutMs) = 0;
    [[nodiscard]] virtual FwCode Login(std::u16string_view name, std::u16string_view password,
                                       std::uint32_t timeoutMs) = 0;
    [[nodiscard]] virtual FwCode LoginWithToken(std::u16string_view token, std::uint32_t timeoutMs) = 0;
    // Logged out afterwards in any case; the back end's failure is returned.
    [[nodiscard]] virtual FwCode Logout() = 0;
    // *value 1 while logged in (state 0, 1 or 2), else 0.
    [[nodiscard]] virtual FwCode GetLoggedIn(std::uint32_t* value) = 0;
    [[nodiscard]] virtual FwCode GetLoginState(std::uint32_t* state) = 0;
    // 0xE001F910 when the state holds no credential (no invitation token).
    [[nodiscard]] virtual FwCode GetCredential(IOrnString* credential) = 0;
    [[nodiscard]] virtual FwCode GetInvitationToken(IOrnString* token) = 0;
    [[nodiscard]] virtual FwCode SubscribeEvents(IOrnBaseAccountEventSink* sink,
                                                 IFwRefCounted** registration) = 0;
    // For a stop, and for good: the call of this object that waits for the
    // account server ends now, and its later calls do not reach the server;
    // they answer 0xE0060064 (the network component's cancelled send). A
    // cancelled log-in changes nothing here; a cancelled log-out still logs
    // out. Does not wait for the call it ends.
    [[nodiscard]] virtual FwCode Cancel() = 0;
};
