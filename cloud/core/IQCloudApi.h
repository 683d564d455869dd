// What the cloud link can be asked to do by the installer-mode and UI
// request services: the account, the devices, invitations, the main window
// state and application actions. Offered by the cloud component for its
// lifetime; any thread. Every operation answers 0 on success or the
// failure; log-in operations block their caller until the synchronisation
// they cause has finished (at most 60000 ms). Texts may be null (empty).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <cstdint>

class IQCloudApi {
public:
    virtual ~IQCloudApi() = default;
    [[nodiscard]] virtual OrnCode RequestRefresh() = 0;
    [[nodiscard]] virtual OrnCode Login(const char16_t* name, const char16_t* password) = 0;
    [[nodiscard]] virtual OrnCode Logout() = 0;
    // mode 1 registers, any other value logs in.
    [[nodiscard]] virtual OrnCode LoginOrRegister(const char16_t* name, const char16_t* password,
                                                  const char16_t* third, std::uint32_t mode) = 0;
    [[nodiscard]] virtual OrnCode UnlinkDevice() = 0;
    [[nodiscard]] virtual OrnCode ResetAccount() = 0;
    // platform 1-3, deviceType 1-4 (1 laptop, 2 desktop, 3 phone, 4
    // tablet), kind 0; others give 0xE0010002.
    [[nodiscard]] virtual OrnCode InviteDevice(std::uint32_t platform, std::uint32_t deviceType,
                                               std::uint32_t kind, const char16_t* invitee,
                                               const char16_t* language) = 0;
    [[nodiscard]] virtual OrnCode LoginWithToken(const char16_t* token) = 0;
    // deviceType 0-3 (0 desktop, 1 laptop, 2 tablet, 3 phone).
    [[nodiscard]] virtual OrnCode ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId,
                                                 const char16_t* name) = 0;
    [[nodiscard]] virtual OrnCode RemoveDevice(const char16_t* deviceId) = 0;
    // "local" is this device: deleting it leaves the account.
    [[nodiscard]] virtual OrnCode DeleteDevice(const char16_t* deviceId) = 0;
    [[nodiscard]] virtual OrnCode CancelInvitation(const char16_t* invitationId) = 0;
    [[nodiscard]] virtual OrnCode ResendInvitation(const char16_t* invitationId, const char16_t* invitee) = 0;
    [[nodiscard]] virtual OrnCode UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData) = 0;
    // state 1 is open; bit 0 of flags asks for a refresh.
    [[nodiscard]] virtual OrnCode SetMainWindowState(std::int32_t state, const std::uint32_t& flags) = 0;
    [[nodiscard]] virtual OrnCode CreateAppAction(const char16_t* deviceId, const char16_t* appId,
                                                  const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode CancelAppActions(const char16_t* deviceId, const char16_t* appId,
                                                   const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode RemoveAppActions(const char16_t* deviceId, const char16_t* appId,
                                                   const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode StartAppActions(const char16_t* first, const char16_t* second,
                                                  IOrnStream* reply) = 0;
    [[nodiscard]] virtual OrnCode ReportAppActionResults(const char16_t* first, const char16_t* second,
                                                         IOrnStream* reply) = 0;
};
