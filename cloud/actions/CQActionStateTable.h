// What became of each application action of this device: per application id
// and action id (both in UTF-16 code-unit order), the state last given, the
// delivery codes given, the action's JSON text and two flags. The
// application actions handler owns one table and uses it to send finished
// results and pending cancels to the cloud once it is reachable again.
//
// Threads: any. Every operation takes the table's re-entrant critical
// section for its own duration; Lock hands the section to a caller that
// walks collected items, which stay valid while that holder is kept (a
// removal does not move other records). Memory failures give 0xE0010001.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "document/Utf16Order.h"
#include "platform/sys/OrnStringRef.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CQActionStateTable {
public:
    // States with a meaning to the table itself.
    static constexpr std::uint32_t kStateFinished = 3;
    static constexpr std::uint32_t kStateNone = 4;
    // Delivery codes with a meaning to the table: 2 the result reached the
    // cloud, 3 a delivery failed (recorded as a flag, not as a code).
    static constexpr std::uint32_t kCodeResultReported = 2;
    static constexpr std::uint32_t kCodeFailed = 3;

    struct Record {
        std::uint32_t state = 0;
        std::vector<std::uint32_t> codes;
        std::u16string payload;
        std::uint8_t deliveryFailed = 0;
        std::uint8_t removalPending = 0;
    };
    using ActionMap = std::map<std::u16string, Record, docorder::Utf16Less>;
    using AppMap = std::map<std::u16string, ActionMap, docorder::Utf16Less>;

    enum class ItemKind : std::uint32_t { FinishedResult = 0, RemovalPending = 1 };
    struct Item {
        ItemKind kind;
        const std::u16string* payload;
        const std::u16string* actionId;
        const std::u16string* appId;
    };

    CQActionStateTable();
    virtual ~CQActionStateTable() = default;
    CQActionStateTable(const CQActionStateTable&) = delete;
    CQActionStateTable& operator=(const CQActionStateTable&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode Set(OrnWideStringRef appId, OrnWideStringRef actionId,
                                      OrnWideStringRef payload, std::uint32_t state, std::uint32_t code);
    // Removes the record unless it has codes and a failed delivery; such a
    // record in state 0 is marked removal pending instead. An emptied
    // application goes too. Always 0.
    [[nodiscard]] virtual OrnCode RemoveIfDone(OrnWideStringRef appId, OrnWideStringRef actionId);
    [[nodiscard]] virtual OrnCode Remove(OrnWideStringRef appId, OrnWideStringRef actionId);
    // Empties the application's actions; its entry stays.
    [[nodiscard]] virtual OrnCode ClearApp(OrnWideStringRef appId);
    // Appends, in key order, a finished result for every record in state 3
    // without code 2, else a removal for every record marked pending.
    [[nodiscard]] virtual OrnCode CollectFinished(std::vector<Item>& out);
    // Removes the record only while CollectFinished still lists it as this
    // kind of item with this payload: one rewritten since it was collected
    // stays. An emptied application goes too.
    [[nodiscard]] virtual OrnCode RemoveIfListed(OrnWideStringRef appId, OrnWideStringRef actionId,
                                                 ItemKind kind, OrnWideStringRef payload);
    [[nodiscard]] virtual OrnCode Lock(OrnCriticalSectionLock& holder);
    // The record's state, 4 without one.
    virtual std::uint32_t GetState(OrnWideStringRef appId, OrnWideStringRef actionId);

private:
    // The item a record gives, if any.
    static bool ListedAs(const Record& record, ItemKind& kind);
    // Under the lock: removes the record when `remove(record)` says so, and
    // an application left without records.
    template <class Decide>
    [[nodiscard]] OrnCode RemoveWhere(OrnWideStringRef appId, OrnWideStringRef actionId, Decide&& remove);

    OrnCode m_status = rc::Ok;
    AppMap m_apps;
    OrnCriticalSection m_lock;
};
