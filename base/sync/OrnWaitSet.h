// Waits for the first of up to 64 waitables and wait sources, or, through
// relay threads, for any number of them at once.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"
#include "base/sync/IOrnWaitSource.h"
#include "platform/nt/NtTypes.h"
#include "platform/sys/OrnBasWaitable.h"

#include <cstdint>

// What a wait reports: the waitable (tag 2) or the wait source (tag 1)
// whose handle was signalled.
struct OrnWaitRecord {
    void* object = nullptr;
    std::uint32_t tag = 0;
};

class OrnWaitSet {
public:
    static constexpr std::uint32_t kTagWaitSource = 1;
    static constexpr std::uint32_t kTagWaitable = 2;
    static constexpr std::uint32_t kMaxHandles = 64;

    OrnWaitSet() = default;
    OrnWaitSet(const OrnWaitSet&) = delete;
    OrnWaitSet& operator=(const OrnWaitSet&) = delete;

    // The wait primitive: a Win32 wait status (index, 128 + index when
    // abandoned, 192, 258 on time-out, 0xFFFFFFFF with the last error set).
    // The system always passes no wake mask and no flags.
    virtual std::uint32_t WaitPrimitive(std::uint32_t count, const HANDLE* handles, bool waitForAny,
                                        std::uint32_t ms, std::uint32_t wakeMask, std::uint32_t flags);
    // Called when a wait reports input for a message queue.
    [[nodiscard]] virtual OrnCode OnMessageInput();
    // After the two slots above: their positions are fixed.
    virtual ~OrnWaitSet() = default;

    // 0x60010005 when already in the list (not added again); 0x60010007 when
    // the set now holds more than 64 entries (added all the same).
    [[nodiscard]] OrnCode AddHandle(OrnBasWaitable* waitable);
    [[nodiscard]] OrnCode AddWaitSource(IOrnWaitSource* source);
    // Takes the first occurrence out of the waitables list; false when absent.
    bool RemoveHandle(OrnBasWaitable* waitable);
    // Empties both lists.
    void Clear();
    std::size_t EntryCount() const { return m_waitables.Size() + m_sources.Size(); }

    // First signalled of at most 64 (ms -1: no limit): 0 with the record,
    // 0x60010003 for an abandoned one, 0xA0010004 on time-out, 0x60010083
    // after an I/O completion, 0xA0010008 for an empty set, 0xE0010007 for
    // more than 64 entries.
    [[nodiscard]] OrnCode Wait(std::int32_t ms, OrnWaitRecord* record);
    // Any number of entries; with a list, every signalled entry is appended,
    // waitables first, each list in its order.
    [[nodiscard]] OrnCode WaitForSignalled(std::int32_t ms, OrnVector<OrnWaitRecord>* records);
    // Array form: copies at most *count objects (a missing count counts as
    // 1) and writes back how many it copied; without an array it only waits.
    [[nodiscard]] OrnCode WaitForSignalled(std::int32_t ms, void** objects, std::uint32_t* count);

    // The multi-handle wait underneath: above 64 handles (63 with an extra
    // handle) the rest is handed to a relay thread. With collect, flags[i]
    // is set for every signalled handle; without, the first one ends the wait.
    [[nodiscard]] static OrnCode WaitForHandles(OrnWaitSet* primitive, std::uint32_t n, const HANDLE* handles,
                                                std::uint8_t* flags, std::int32_t ms, bool collect,
                                                HANDLE extra);

private:
    [[nodiscard]] OrnCode BuildHandles();

    std::uint8_t m_flag = 1;
    OrnVector<OrnBasWaitable*> m_waitables;
    OrnVector<IOrnWaitSource*> m_sources;
    OrnVector<HANDLE> m_handles;
    OrnVector<std::uint8_t> m_signalled;
};
