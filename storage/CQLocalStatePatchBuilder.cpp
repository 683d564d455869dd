/*
 * Builds the trees that describe changes to the local device's part of the document; nothing is
 * applied here, the caller passes the finished patch on. Apart from ClearSubtrees, which strips
 * data from a tree it is given, the methods reset the output and fill it through Path, Child and
 * Scalar inside Build, which turns running out of memory into a code. A value is stored as the key
 * of a child node, and an element usually sits under a collection node of the same name. A step
 * that fails midway leaves the output partly filled.
 */
#include "storage/CQLocalStatePatchBuilder.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "platform/sys/OrnStringRef.h"
#include "storage/CQChangeKind.h"
#include "storage/StorageCodes.h"

#include <initializer_list>
#include <string>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{3F6B2A91-D47C-4E58-9A1D-B28C05E7F4A6}";

namespace {

constexpr std::uint32_t kSet = static_cast<std::uint32_t>(CQChangeKind::Set);
constexpr std::uint32_t kRemove = static_cast<std::uint32_t>(CQChangeKind::Remove);
constexpr std::uint32_t kUpdate = static_cast<std::uint32_t>(CQChangeKind::Update);
constexpr std::uint32_t kDescend = static_cast<std::uint32_t>(CQChangeKind::Descend);

// Clears the output and makes it the top of a patch.
void Reset(CQDataNode& out, std::uint32_t kind = kUpdate)
{
    // Old content has to go because Child reuses what it finds; a value left from an earlier patch
    // would stay beside the new one.
    out.children.clear();
    out.revision = 1;
    out.type = kind;
}

// The child `key` of `parent`, made (revision 1, the kind) when absent.
CQDataNode& Child(CQDataNode& parent, std::u16string_view key, std::uint32_t kind = kUpdate)
{
    // An existing child is returned as it is, and kind applies only to a child made here. That
    // lets several calls walk the same path and add to it without resetting earlier nodes.
    auto present = parent.children.find(key);
    if (present == parent.children.end()) {
        CQDataNode fresh;
        fresh.type = kind;
        present = parent.children.emplace(std::u16string(key), std::move(fresh)).first;
    }
    return present->second;
}

// Walks (and makes) the path below `node`.
CQDataNode& Path(CQDataNode& node, std::initializer_list<std::u16string_view> keys, std::uint32_t kind = kUpdate)
{
    CQDataNode* at = &node;
    for (const std::u16string_view key : keys) {
        at = &Child(*at, key, kind);
    }
    return *at;
}

// A scalar member: the node `key` with one child keyed by the value.
void Scalar(CQDataNode& parent, std::u16string_view key, std::u16string_view value)
{
    // Writing linked with "true" gives linked/true. Nothing removes an earlier value, so a second
    // call with another value would leave two children; each member is therefore written once per
    // patch.
    Child(Child(parent, key), value);
}

std::u16string_view Bool(bool value)
{
    return value ? u"true" : u"false";
}

std::u16string Decimal(std::int64_t value)
{
    // The text holds only digits and perhaps a minus sign, so widening it character by character
    // is exact: -5 becomes u"-5".
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// qev/devices/local/local_data/local_data with its id.
CQDataNode& LocalData(CQDataNode& out)
{
    // The name appears twice because the first local_data is the collection and the second is the
    // element in it. The returned reference points into out and is good only as long as out keeps
    // that node.
    CQDataNode& element = Path(out, {u"qev", u"devices", u"local", u"local_data", u"local_data"});
    Scalar(element, u"id", u"local_data");
    return element;
}

// Runs a build step under the one exception guard. Only a step cut short by
// running out of memory is logged here; a code the step returns is not.
template <class Step>
OrnCode Build(OrnLogger* logger, Step step)
{
    // Stays false if an exception leaves the step before it can return, which is how the two kinds
    // of failure are told apart below.
    bool returned = false;
    const OrnCode code = OrnCallGuarded([&] {
        const OrnCode stepCode = step();
        returned = true;
        return stepCode;
    });
    if (!returned) {
        ORN_LOG_ERROR(logger, OrnLogResult{code});
    }
    return code;
}

// Expects the node whose children are the applications. It removes local_data from each
// application and from each of its components, and leaves all other members alone. An application
// without components is passed over after its own local_data is gone.
void ClearApplications(CQDataNode& apps)
{
    for (auto& [appKey, app] : apps.children) {
        app.children.erase(u"local_data");
        const auto components = app.children.find(u"components");
        if (components == app.children.end()) {
            continue;
        }
        const auto element = components->second.children.find(u"components");
        if (element == components->second.children.end()) {
            continue;
        }
        for (auto& [componentKey, component] : element->second.children) {
            // A component's element lies under its own key once more, as in
            // components/components/setup/setup, so the same key is looked up a second time.
            const auto inner = component.children.find(componentKey);
            if (inner != component.children.end()) {
                inner->second.children.erase(u"local_data");
            }
        }
    }
}

} // namespace

// The mode says at which level the given tree starts: 2 or more at the root above qev, 1 at the
// node holding the devices, 0 at the applications themselves, and below 0 nothing is done. Higher
// modes work their way down through the lower steps. A missing level ends the work with Ok, and
// what was erased before that stays erased.
OrnCode CQLocalStatePatchBuilder::ClearSubtrees(CQDataNode& tree, std::int32_t mode, const char16_t* deviceId,
                                                bool stripShared)
{
    ORN_LOG_TRACE(m_logger, mode, OrnView(deviceId), stripShared);
    if (mode < 0) {
        return rc::Ok;
    }
    CQDataNode* level = &tree;
    if (mode >= 2) {
        const auto qev = level->children.find(u"qev");
        if (qev == level->children.end()) {
            return rc::Ok;
        }
        // Removed before devices is looked up, so these two go even when the tree has no devices.
        qev->second.children.erase(u"local_data");
        qev->second.children.erase(u"cloud_data");
        const auto devices = qev->second.children.find(u"devices");
        if (devices == qev->second.children.end()) {
            return rc::Ok;
        }
        level = &devices->second;
    }
    if (mode >= 1) {
        // Without a device id the device is looked up under "local", the key it has in the
        // document; a copy re-keyed by CopyLocalDeviceAs needs the same id here.
        const std::u16string_view name = deviceId != nullptr ? std::u16string_view(deviceId) : u"local";
        const auto device = level->children.find(name);
        if (device == level->children.end()) {
            return rc::Ok;
        }
        for (const char16_t* key : {u"local_data", u"cloud_data", u"apps_actions"}) {
            device->second.children.erase(key);
        }
        // shared_data is dropped only on request, unlike the three members above.
        if (stripShared) {
            device->second.children.erase(u"shared_data");
        }
        const auto apps = device->second.children.find(u"apps");
        if (apps == device->second.children.end()) {
            return rc::Ok;
        }
        level = &apps->second;
    }
    // Each mode that gets this far has left level on the applications node: mode 0 starts there,
    // the others moved down to it.
    ClearApplications(*level);
    return rc::Ok;
}

OrnCode CQLocalStatePatchBuilder::SetLinkState(CQDataNode& out, bool linked, bool admin)
{
    ORN_LOG_VERBOSE(m_logger, linked, admin);
    return Build(m_logger, [&] {
        Reset(out);
        CQDataNode& element = LocalData(out);
        Scalar(element, u"linked", Bool(linked));
        Scalar(element, u"admin", Bool(admin));
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetNetworkState(CQDataNode& out, bool online, bool certificateInvalid,
                                                  const char16_t* offlineTime)
{
    ORN_LOG_VERBOSE(m_logger, online, certificateInvalid, OrnView(offlineTime));
    return Build(m_logger, [&] {
        Reset(out);
        // Path continues from the element that LocalData returns, so the id written there and the
        // network members end up in one tree.
        CQDataNode& network = Path(LocalData(out), {u"network_state", u"network_state"});
        Scalar(network, u"id", u"network_state");
        Scalar(network, u"state", online ? u"online" : u"offline");
        // The member is written in both cases. When online, the given time is ignored and an empty
        // value takes its place.
        Scalar(network, u"offline_time", online ? std::u16string_view{} : OrnView(offlineTime));
        Scalar(network, u"certificateInvalid", Bool(certificateInvalid));
        return rc::Ok;
    });
}

// Sets internet_state without mentioning state, the member that SetNetworkState writes and
// IsOffline reads. The two can therefore be reported independently of each other.
OrnCode CQLocalStatePatchBuilder::SetInternetState(CQDataNode& out, bool online)
{
    ORN_LOG_VERBOSE(m_logger, online);
    return Build(m_logger, [&] {
        Reset(out);
        CQDataNode& network = Path(LocalData(out), {u"network_state", u"network_state"});
        Scalar(network, u"id", u"network_state");
        Scalar(network, u"internet_state", online ? u"online" : u"offline");
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetInternalError(CQDataNode& out, std::uint32_t kind)
{
    ORN_LOG_VERBOSE(m_logger, kind);
    static constexpr std::u16string_view kWords[] = {u"admin_token_invalid", u"user_token_invalid",
                                                     u"qev_invalid"};
    return Build(m_logger, [&] {
        Reset(out);
        // Kinds 0 to 2 pick a word. Kind 3 or higher answers BadArgument after the reset, so out
        // is then an empty patch and not the caller's old content. Build does not log this code.
        if (kind >= std::size(kWords)) {
            return rc::BadArgument;
        }
        Scalar(LocalData(out), u"internal_error", kWords[kind]);
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetSetupFailed(CQDataNode& out)
{
    ORN_LOG_VERBOSE(m_logger);
    return Build(m_logger, [&] {
        Reset(out);
        // Needs no details of the setup that failed: it writes only the fixed state, the framework
        // flag and the result. Progress and application id are absent from the patch.
        CQDataNode& installer = Path(out, {u"qev", u"devices", u"local", u"apps", u"installer"});
        Scalar(installer, u"id", u"installer");
        CQDataNode& s =
            Path(installer, {u"components", u"components", u"setup", u"setup", u"static_data", u"static_data"});
        Scalar(s, u"state", u"5");
        Scalar(s, u"isFramework", u"true");
        Scalar(s, u"result", Decimal(storagerc::SetupFailed));
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetRestartNeeded(CQDataNode& out, bool needed)
{
    ORN_LOG_VERBOSE(m_logger, needed);
    return Build(m_logger, [&] {
        // The two directions differ in shape: setting writes the value "true", while clearing
        // removes the member and does not write "false".
        if (needed) {
            Reset(out);
            Scalar(LocalData(out), u"restartNeeded", u"true");
            return rc::Ok;
        }
        Reset(out, kDescend);
        // Walks the path directly instead of using LocalData, which would add an id and mark the
        // levels as Update. Here the levels above are marked Descend, and Remove appears only on
        // the member and its value.
        CQDataNode& element = Path(out, {u"qev", u"devices", u"local", u"local_data", u"local_data"}, kDescend);
        CQDataNode& member = Child(element, u"restartNeeded", kRemove);
        // Names the same value that the setting branch writes, so the removal covers both the
        // member and its child.
        Child(member, u"true", kRemove);
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetLoginInProgress(CQDataNode& out, bool inProgress)
{
    ORN_LOG_VERBOSE(m_logger, inProgress);
    return Build(m_logger, [&] {
        Reset(out);
        Scalar(LocalData(out), u"login_in_progress", Bool(inProgress));
        return rc::Ok;
    });
}

// Does the work for the three public methods below, which differ only in the collection.
// In-progress entries live under apps/<app>/actions/actions, results and pending ones under
// apps_actions/<app>.
OrnCode CQLocalStatePatchBuilder::SetActions(CQDataNode& out, const char16_t* appId, const CQDataNode& entries,
                                             bool remove, Collection which)
{
    ORN_LOG_VERBOSE(m_logger, OrnView(appId), remove, static_cast<std::uint64_t>(entries.children.size()));
    return Build(m_logger, [&] {
        Reset(out);
        const std::u16string_view app = OrnView(appId);
        CQDataNode* collection = nullptr;
        if (which == Collection::InProgress) {
            CQDataNode& element = Path(out, {u"qev", u"devices", u"local", u"apps", app});
            Scalar(element, u"id", app);
            CQDataNode& actions = Path(element, {u"actions", u"actions"});
            Scalar(actions, u"id", u"actions");
            collection = &Child(actions, u"inProgress");
        } else {
            CQDataNode& element = Path(out, {u"qev", u"devices", u"local", u"apps_actions", app});
            Scalar(element, u"id", app);
            collection = &Child(element, which == Collection::Results ? u"results" : u"pending");
        }
        // Empty entries are a case of their own, whatever remove says. The in-progress collection
        // is marked Remove as a whole, whereas results and pending give an Update node without
        // children.
        if (entries.children.empty()) {
            if (which == Collection::InProgress) {
                collection->type = kRemove;
            }
            return rc::Ok;
        }
        for (const auto& [key, entry] : entries.children) {
            CQDataNode copy;
            if (remove) {
                // For a removal the key is enough, so the entry's content is not copied.
                copy.type = kRemove;
            } else {
                // Leaves the lambda and not SetActions itself; Build then hands the code to the
                // caller.
                ORN_RETURN_IF_FAILED(copy.CopyFrom(entry));
                // Set after the copy, because this kind must replace whatever kind the entry
                // brought along.
                copy.type = kSet;
            }
            collection->children.insert_or_assign(key, std::move(copy));
        }
        return rc::Ok;
    });
}

OrnCode CQLocalStatePatchBuilder::SetActionsInProgress(CQDataNode& out, const char16_t* appId,
                                                       const CQDataNode& entries, bool remove)
{
    return SetActions(out, appId, entries, remove, Collection::InProgress);
}

OrnCode CQLocalStatePatchBuilder::SetActionResults(CQDataNode& out, const char16_t* appId, const CQDataNode& entries,
                                                   bool remove)
{
    return SetActions(out, appId, entries, remove, Collection::Results);
}

OrnCode CQLocalStatePatchBuilder::SetPendingActions(CQDataNode& out, const char16_t* appId,
                                                    const CQDataNode& entries, bool remove)
{
    return SetActions(out, appId, entries, remove, Collection::Pending);
}

// Writes the whole setup record for both progress methods. The version character decides which
// state number stands for a failure, and a null mode leaves the mode member out.
OrnCode CQLocalStatePatchBuilder::SetProgress(CQDataNode& out, char16_t version, bool cancellable,
                                              OrnStringRefBase<char16_t> appId, std::int64_t progress,
                                              std::uint16_t state, std::int32_t result, const std::uint16_t* mode,
                                              bool isFramework, bool fmwIntegrated)
{
    const std::u16string_view app = OrnWideStringRef::FromPointer(appId.data, appId.length).View();
    ORN_LOG_VERBOSE(m_logger, app, progress, OrnLogU16{state}, result);
    return Build(m_logger, [&] {
        Reset(out);
        // An aborted call is shown as result 0, so it does not count as a failure below and the
        // caller's state is kept.
        const std::int32_t r = result == storagerc::CallAborted ? 0 : result;
        // A negative result overrides the given state. State 3 with result -1 is written as 5 for
        // version 1 and as 8 for version 2; with result 0 or 7 it stays 3.
        const std::uint16_t shownState = r < 0 ? (version == u'1' ? 5 : 8) : state;
        CQDataNode& installer = Path(out, {u"qev", u"devices", u"local", u"apps", u"installer"});
        Scalar(installer, u"id", u"installer");
        // The view covers a single character of a by-value parameter. That is enough, because
        // Child stores its own string as the key.
        Scalar(installer, u"version", std::u16string_view(&version, 1));
        CQDataNode& components = Path(installer, {u"components", u"components"});
        Scalar(components, u"id", u"components");
        CQDataNode& setup = Path(components, {u"setup", u"setup"});
        Scalar(setup, u"id", u"setup");
        CQDataNode& s = Path(setup, {u"static_data", u"static_data"});
        Scalar(s, u"id", u"static_data");
        Scalar(s, u"action", cancellable ? u"cancel" : u"none");
        Scalar(s, u"applicationId", app);
        Scalar(s, u"isFramework", Bool(isFramework));
        Scalar(s, u"isUserInteraction", u"false");
        Scalar(s, u"progress", Decimal(progress));
        Scalar(s, u"result", Decimal(r));
        Scalar(s, u"state", Decimal(shownState));
        Scalar(s, u"fmwIntegrated", Bool(fmwIntegrated));
        // Left out entirely when there is no mode, so the patch says nothing about it instead of
        // writing a default.
        if (mode != nullptr) {
            Scalar(s, u"mode", Decimal(*mode));
        }
        return rc::Ok;
    });
}

// The version 1 form: it passes no mode, and fmwIntegrated is always written as "false".
OrnCode CQLocalStatePatchBuilder::SetInstallProgress(CQDataNode& out, bool isFramework, bool cancellable,
                                                     OrnStringRefBase<char16_t> appId, std::int64_t progress,
                                                     std::uint16_t state, std::int32_t result)
{
    return SetProgress(out, u'1', cancellable, appId, progress, state, result, nullptr, isFramework, false);
}

OrnCode CQLocalStatePatchBuilder::SetSetupProgress(CQDataNode& out, bool cancellable,
                                                   OrnStringRefBase<char16_t> appId, std::int64_t progress,
                                                   std::uint16_t state, std::int32_t result, std::uint16_t mode,
                                                   bool isFramework, bool fmwIntegrated)
{
    // The address of the parameter is enough for mode, since SetProgress reads it before it
    // returns.
    return SetProgress(out, u'2', cancellable, appId, progress, state, result, &mode, isFramework, fmwIntegrated);
}
