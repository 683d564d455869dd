// Turns one change of the device's local state into a patch: a detached
// tree holding the whole path from "qev" down to the changed values, which
// the caller applies with IQDataStorage::ApplyTree; and takes the device-only
// members out of a device tree before it is sent to the cloud.
//
// Owned by the component that made it; keeps no state between calls, never
// touches the document and needs no lock, so any thread may call. Every
// build operation empties its output first; every node it adds has revision
// 1 and the kind Update unless said otherwise. A failure (0xE0010001 when
// memory runs out, 0xE0010002 for an argument outside its range) leaves a
// partial tree that must not be applied.
#pragma once

#include <cstdint>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/sys/OrnStringRef.h"

class CQLocalStatePatchBuilder {
public:
    explicit CQLocalStatePatchBuilder(OrnLogger* logger) : m_logger(logger) {}
    virtual ~CQLocalStatePatchBuilder() = default;
    CQLocalStatePatchBuilder(const CQLocalStatePatchBuilder&) = delete;
    CQLocalStatePatchBuilder& operator=(const CQLocalStatePatchBuilder&) = delete;

    // Works in place from the level the mode names (2: the tree holds qev;
    // 1: its top children are devices; 0: applications) down to the
    // applications: removes the account's and the device's local_data and
    // cloud_data, the device's apps_actions (and shared_data with
    // stripShared), every application's local_data and the local_data of
    // each component element. deviceId null: "local". A negative mode or a
    // level the tree lacks changes nothing.
    [[nodiscard]] virtual OrnCode ClearSubtrees(CQDataNode& tree, std::int32_t mode, const char16_t* deviceId, bool stripShared);
    // L = qev/devices/local/local_data/local_data (with id "local_data").
    // L/linked and L/admin: "true" or "false".
    [[nodiscard]] virtual OrnCode SetLinkState(CQDataNode& out, bool linked, bool admin);
    // L/network_state/network_state {id, state, offline_time (empty while
    // online or when none is given), certificateInvalid}.
    [[nodiscard]] virtual OrnCode SetNetworkState(CQDataNode& out, bool online, bool certificateInvalid,
                                    const char16_t* offlineTime);
    // L/network_state/network_state {id, internet_state}.
    [[nodiscard]] virtual OrnCode SetInternetState(CQDataNode& out, bool online);
    // L/internal_error: kind 0 "admin_token_invalid", 1 "user_token_invalid",
    // 2 "qev_invalid"; another kind is refused with 0xE0010002.
    [[nodiscard]] virtual OrnCode SetInternalError(CQDataNode& out, std::uint32_t kind);
    // The installer's setup state 5, isFramework "true" and the setup
    // failure code; no ids below the installer element and no version.
    [[nodiscard]] virtual OrnCode SetSetupFailed(CQDataNode& out);
    // needed: L/restartNeeded "true". Not needed: a Descend path and a
    // Remove of restartNeeded, which creates nothing where the path is
    // missing.
    [[nodiscard]] virtual OrnCode SetRestartNeeded(CQDataNode& out, bool needed);
    [[nodiscard]] virtual OrnCode SetLoginInProgress(CQDataNode& out, bool inProgress);
    // qev/devices/local/apps/A/actions/actions/inProgress: each entry copied
    // with kind Set, or removed (remove); no entries removes inProgress.
    [[nodiscard]] virtual OrnCode SetActionsInProgress(CQDataNode& out, const char16_t* appId, const CQDataNode& entries,
                                         bool remove);
    // qev/devices/local/apps_actions/A/results, likewise; no entries leaves
    // an empty Update collection.
    [[nodiscard]] virtual OrnCode SetActionResults(CQDataNode& out, const char16_t* appId, const CQDataNode& entries, bool remove);
    // qev/devices/local/apps_actions/A/pending, likewise.
    [[nodiscard]] virtual OrnCode SetPendingActions(CQDataNode& out, const char16_t* appId, const CQDataNode& entries,
                                      bool remove);
    // The installer's setup element, version "1".
    [[nodiscard]] virtual OrnCode SetInstallProgress(CQDataNode& out, bool isFramework, bool cancellable,
                                       OrnStringRefBase<char16_t> appId, std::int64_t progress, std::uint16_t state,
                                       std::int32_t result);
    // The installer's setup element, version "2", with mode and
    // fmwIntegrated.
    [[nodiscard]] virtual OrnCode SetSetupProgress(CQDataNode& out, bool cancellable, OrnStringRefBase<char16_t> appId,
                                     std::int64_t progress, std::uint16_t state, std::int32_t result,
                                     std::uint16_t mode, bool isFramework, bool fmwIntegrated);

private:
    enum class Collection { InProgress, Results, Pending };
    [[nodiscard]] OrnCode SetActions(CQDataNode& out, const char16_t* appId, const CQDataNode& entries, bool remove,
                       Collection which);
    [[nodiscard]] OrnCode SetProgress(CQDataNode& out, char16_t version, bool cancellable, OrnStringRefBase<char16_t> appId,
                        std::int64_t progress, std::uint16_t state, std::int32_t result, const std::uint16_t* mode,
                        bool isFramework, bool fmwIntegrated);

    OrnLogger* m_logger;
};
