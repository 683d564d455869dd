/*
 * Keeps the action records in a two-level map, application id to action id to record, under one
 * critical section. Set creates or updates a record, and ListedAs alone decides whether a record
 * still has something to send, so CollectFinished and RemoveIfListed cannot disagree. The
 * conditional removals share RemoveWhere, which takes the lock, finds the record and asks a
 * predicate. A caller that reads collected items takes Lock before collecting and keeps it until
 * done, since the items point into the maps.
 */
#include "cloud/actions/CQActionStateTable.h"

#include "base/core/OrnPropagate.h"
#include <algorithm>
#include <new>
#include <string_view>

namespace {

// Callers may pass the all-ones length for a zero-terminated text.
std::u16string_view Measured(OrnWideStringRef text)
{
    return OrnWideStringRef::FromPointer(text.data, text.length).View();
}

} // namespace

CQActionStateTable::CQActionStateTable()
{
    // A constructor cannot return a code, so the outcome is kept for ConstructionStatus, to be
    // checked before the table is used.
    m_status = m_lock.Initialize();
}

OrnCode CQActionStateTable::Set(OrnWideStringRef appId, OrnWideStringRef actionId, OrnWideStringRef payload,
                                std::uint32_t state, std::uint32_t code)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    try {
        const std::u16string_view app = Measured(appId);
        // Looks up by view first, so a key string is allocated only for a new entry.
        auto appIt = m_apps.find(app);
        if (appIt == m_apps.end()) {
            appIt = m_apps.emplace(std::u16string(app), ActionMap{}).first;
        }
        const std::u16string_view action = Measured(actionId);
        auto recIt = appIt->second.find(action);
        if (recIt == appIt->second.end()) {
            recIt = appIt->second.emplace(std::u16string(action), Record{}).first;
        }
        Record& record = recIt->second;
        // A failure sets a flag that later calls leave set, while other codes pile up in order.
        // Set with code 1 and then code 3 leaves codes {1} and deliveryFailed 1.
        if (code == kCodeFailed) {
            record.deliveryFailed = 1;
        } else {
            record.codes.push_back(code);
        }
        record.state = state;
        record.payload.assign(Measured(payload));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// A missing application or record is not an error, so removing twice gives Ok both times. The
// predicate receives the record by mutable reference and may mark it instead of removing it. The
// ids and payload may point into the table's own strings, as a collected item's do, because they
// are read before anything is erased.
template <class Decide>
OrnCode CQActionStateTable::RemoveWhere(OrnWideStringRef appId, OrnWideStringRef actionId, Decide&& remove)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    auto appIt = m_apps.find(Measured(appId));
    if (appIt == m_apps.end()) {
        return rc::Ok;
    }
    auto recIt = appIt->second.find(Measured(actionId));
    if (recIt != appIt->second.end() && remove(recIt->second)) {
        appIt->second.erase(recIt);
    }
    // Tested even when no record was removed, so an entry that ClearApp left empty goes at the
    // next removal for that application.
    if (appIt->second.empty()) {
        m_apps.erase(appIt);
    }
    return rc::Ok;
}

OrnCode CQActionStateTable::RemoveIfDone(OrnWideStringRef appId, OrnWideStringRef actionId)
{
    return RemoveWhere(appId, actionId, [](Record& record) {
        // Codes {1} without a failure: removed. Codes {1} with a failure in state 0: kept and
        // marked. The same in state 3: kept unmarked, and listed as a finished result until code 2
        // arrives.
        if (record.codes.empty() || record.deliveryFailed == 0) {
            return true;
        }
        if (record.state == 0) {
            record.removalPending = 1;
        }
        return false;
    });
}

OrnCode CQActionStateTable::Remove(OrnWideStringRef appId, OrnWideStringRef actionId)
{
    return RemoveWhere(appId, actionId, [](Record&) { return true; });
}

OrnCode CQActionStateTable::ClearApp(OrnWideStringRef appId)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    auto appIt = m_apps.find(Measured(appId));
    if (appIt != m_apps.end()) {
        // Destroys the records and their strings, so items collected earlier for this application
        // must no longer be read.
        appIt->second.clear();
    }
    return rc::Ok;
}

OrnCode CQActionStateTable::CollectFinished(std::vector<Item>& out)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    try {
        for (const auto& [app, actions] : m_apps) {
            for (const auto& [action, record] : actions) {
                ItemKind kind;
                if (ListedAs(record, kind)) {
                    // Stores addresses, not copies; map nodes stay put when others are added or
                    // removed. Items are appended to whatever out already holds.
                    out.push_back({kind, &record.payload, &action, &app});
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

bool CQActionStateTable::ListedAs(const Record& record, ItemKind& kind)
{
    const bool reported =
        std::find(record.codes.begin(), record.codes.end(), kCodeResultReported) != record.codes.end();
    // The unsent result takes precedence over a pending removal. A marked record in state 3 with
    // codes {1} is a FinishedResult; once code 2 is added it becomes a RemovalPending.
    if (record.state == kStateFinished && !reported) {
        kind = ItemKind::FinishedResult;
        return true;
    }
    if (record.removalPending != 0) {
        kind = ItemKind::RemovalPending;
        return true;
    }
    return false;
}

OrnCode CQActionStateTable::RemoveIfListed(OrnWideStringRef appId, OrnWideStringRef actionId, ItemKind kind,
                                           OrnWideStringRef payload)
{
    return RemoveWhere(appId, actionId, [&](Record& record) {
        ItemKind listed;
        // ListedAs sets listed only when it returns true, so it has to stay first in this
        // condition.
        return ListedAs(record, listed) && listed == kind && record.payload == Measured(payload);
    });
}

OrnCode CQActionStateTable::Lock(OrnCriticalSectionLock& holder)
{
    // The section is re-entrant, so the holder's thread can still call the other operations.
    return holder.Acquire(m_lock);
}

std::uint32_t CQActionStateTable::GetState(OrnWideStringRef appId, OrnWideStringRef actionId)
{
    OrnCriticalSectionLock held;
    if (OrnFailed(held.Acquire(m_lock))) {
        // A failed lock gives the same answer as a missing record, so kStateNone does not prove
        // that the record is absent.
        return kStateNone;
    }
    auto appIt = m_apps.find(Measured(appId));
    if (appIt == m_apps.end()) {
        return kStateNone;
    }
    auto recIt = appIt->second.find(Measured(actionId));
    return recIt == appIt->second.end() ? kStateNone : recIt->second.state;
}
