// The object behind IOrnBaseAccountService. The account (state, secrets,
// back end, event sinks) is shared by every module object of the process
// that runs on the same machine root. The state and its secret are also
// kept in the machine hive (OrnBaseAccountRecord), so a log-in outlives a
// restart of the service; the first object of a process loads them. Cancel
// is the object's own: it ends the calls made through this object only.
#pragma once

#include "platform/framework/base/IOrnBaseAccountService.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"
#include "platform/sys/OrnBasEvent.h"

#include <memory>
#include <mutex>

class OrnBaseAccountService final : public FwRefCounted<IOrnBaseAccountService> {
public:
    [[nodiscard]] static FwCode Create(IOrnBaseAccountService** service);

    // Replaces the back end of the current machine root's account (none:
    // the built-in one: the account server of the setting
    // "AccountServerUrl", or without it no server, which refuses every
    // log-in with 0xE0010054). Waits for a log-in call in progress.
    static void SetBackend(std::shared_ptr<IOrnBaseAccountBackend> backend);
    // Drops the current machine root's account from memory, as a new
    // process would start: the next object loads the saved state again.
    static void ForgetForTesting();

    [[nodiscard]] FwCode Register(std::u16string_view name, std::u16string_view password,
                                  std::u16string_view third, std::uint32_t timeoutMs) override;
    [[nodiscard]] FwCode Login(std::u16string_view name, std::u16string_view password,
                               std::uint32_t timeoutMs) override;
    [[nodiscard]] FwCode LoginWithToken(std::u16string_view token, std::uint32_t timeoutMs) override;
    [[nodiscard]] FwCode Logout() override;
    [[nodiscard]] FwCode GetLoggedIn(std::uint32_t* value) override;
    [[nodiscard]] FwCode GetLoginState(std::uint32_t* state) override;
    [[nodiscard]] FwCode GetCredential(IOrnString* credential) override;
    [[nodiscard]] FwCode GetInvitationToken(IOrnString* token) override;
    [[nodiscard]] FwCode SubscribeEvents(IOrnBaseAccountEventSink* sink,
                                         IFwRefCounted** registration) override;
    [[nodiscard]] FwCode Cancel() override;

    struct Account;

private:
    explicit OrnBaseAccountService(std::shared_ptr<Account> account) : m_account(std::move(account)) {}
    ~OrnBaseAccountService() override = default;

    // Saves the state of a successful grant, then enters it.
    [[nodiscard]] FwCode Grant(std::uint32_t state, std::u16string secret);
    // Moves to a state and tells everyone.
    void Enter(std::uint32_t state, std::u16string secret);

    // True (for good) once Cancel ran.
    bool Cancelled() const { return m_cancel.Wait(0) == 0; }

    std::shared_ptr<Account> m_account;
    // Manual reset, set by Cancel: every exchange of this object waits on it.
    OrnBasEvent m_cancel;
};
