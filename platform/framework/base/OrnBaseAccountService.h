// The object behind IOrnBaseAccountService. The account (state, secrets,
// back end, event sinks) is shared by every module object of the process
// that runs on the same machine root and is kept in memory only.
#pragma once

#include "platform/framework/base/IOrnBaseAccountService.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <memory>
#include <mutex>

class OrnBaseAccountService final : public FwRefCounted<IOrnBaseAccountService> {
public:
    static FwCode Create(IOrnBaseAccountService** service);

    // Replaces the back end of the current machine root's account (none:
    // the built-in one, which has no server and refuses every log-in with
    // 0xE0010054). Waits for a log-in call in progress.
    static void SetBackend(std::shared_ptr<IOrnBaseAccountBackend> backend);

    FwCode Register(std::u16string_view name, std::u16string_view password, std::u16string_view third,
                    std::uint32_t timeoutMs) override;
    FwCode Login(std::u16string_view name, std::u16string_view password, std::uint32_t timeoutMs) override;
    FwCode LoginWithToken(std::u16string_view token, std::uint32_t timeoutMs) override;
    FwCode Logout() override;
    FwCode GetLoggedIn(std::uint32_t* value) override;
    FwCode GetLoginState(std::uint32_t* state) override;
    FwCode GetCredential(IOrnString* credential) override;
    FwCode GetInvitationToken(IOrnString* token) override;
    FwCode SubscribeEvents(IOrnBaseAccountEventSink* sink, IFwRefCounted** registration) override;

    struct Account;

private:
    explicit OrnBaseAccountService(std::shared_ptr<Account> account) : m_account(std::move(account)) {}
    ~OrnBaseAccountService() override = default;

    // Moves to the state of a successful grant and tells everyone.
    void Enter(std::uint32_t state, std::u16string secret);

    std::shared_ptr<Account> m_account;
};
