// The account back end that speaks to an account server over HTTPS through
// the network component "ornnetclia" (https only, peer and host verified
// against the "HttpsCaFile" setting, no redirects, replies capped). The
// server's base URL is the setting "AccountServerUrl"; the account service
// uses this back end while the setting is present.
//
// Protocol (UTF-8 JSON bodies, one flat object each; see
// docs/ARCHITECTURE.md): POST <base>/account/signup, /signin, /redeem,
// /signout. A grant is status 200 with {"credential": text} or
// {"invitation": text}; a refusal is any other status with {"code":
// "0xE001F9xx"}, the server's code, passed on unchanged. Anything else is
// 0xE0010045; transport failures are the network component's codes, and a
// call whose cancel event is set ends with 0xE0060064 within 50 ms.
// Passwords and secrets travel only in request bodies and are never logged.
//
// Stateless apart from its URL; the account service serialises its calls.
#pragma once

#include "platform/framework/base/IOrnBaseAccountService.h"

#include <string>
#include <string_view>

class OrnBaseAccountServerBackend final : public IOrnBaseAccountBackend {
public:
    static constexpr const char* kUrlSetting = "AccountServerUrl";
    // The time a sign-out may take: the caller gives none.
    static constexpr std::uint32_t kSignOutTimeoutMs = 10000;

    explicit OrnBaseAccountServerBackend(std::u16string baseUrl);

    [[nodiscard]] FwCode SignUp(std::u16string_view name, std::u16string_view password,
                                std::u16string_view third, std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                OrnBaseAccountGrant* grant) override;
    [[nodiscard]] FwCode SignIn(std::u16string_view name, std::u16string_view password,
                                std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                OrnBaseAccountGrant* grant) override;
    [[nodiscard]] FwCode Redeem(std::u16string_view token, std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                OrnBaseAccountGrant* grant) override;
    [[nodiscard]] FwCode SignOut(std::u16string_view secret, OrnBasEvent* cancel) override;

    // Reads a reply of the protocol (status and body); grant may be null
    // where none is expected (sign-out).
    [[nodiscard]] static FwCode ReadReply(std::uint16_t status, std::string_view body,
                                          OrnBaseAccountGrant* grant);

private:
    using Member = std::pair<const char*, std::u16string_view>;
    [[nodiscard]] FwCode Post(std::string_view route, std::initializer_list<Member> members,
                              std::uint32_t timeoutMs, OrnBasEvent* cancel, OrnBaseAccountGrant* grant);

    std::u16string m_baseUrl;
};
