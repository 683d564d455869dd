/*
 * Collects waitables and wait sources into one list of handles, waitables first, and turns the
 * position that a Win32 wait reports back into the object behind it. Wait makes a single call of
 * WaitPrimitive and so stops at 64 entries. WaitForSignalled goes through WaitForHandles, which
 * hands what exceeds its own share to a RelayThread running the same function, and so on down a
 * chain. BuildHandles rebuilds the handle list for a wait, so the entry lists must not change
 * while one is running.
 */
#include "base/sync/OrnWaitSet.h"

#include "platform/nt/NtWait.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasThread.h"
#include "platform/sys/OrnSysErrors.h"

#include <new>

namespace {

constexpr std::uint32_t kErrorProcNotFound = 127;

// Waits on the share of handles that did not fit into its caller's wait.
class RelayThread final : public OrnBasThread {
public:
    // Keeps the pointers as given, so handles, flags and the stop event must outlive the thread.
    // WaitForHandles sees to that by deleting the relay before it returns.
    RelayThread(OrnWaitSet* primitive, std::uint32_t n, const HANDLE* handles, std::uint8_t* flags,
                std::int32_t ms, bool collect, HANDLE stop)
        : m_primitive(primitive), m_n(n), m_handles(handles), m_flags(flags), m_ms(ms), m_collect(collect),
          m_stop(stop)
    {
    }
    std::int32_t Run() override
    {
        return OrnWaitSet::WaitForHandles(m_primitive, m_n, m_handles, m_flags, m_ms, m_collect, m_stop);
    }

private:
    OrnWaitSet* m_primitive;
    std::uint32_t m_n;
    const HANDLE* m_handles;
    std::uint8_t* m_flags;
    std::int32_t m_ms;
    bool m_collect;
    HANDLE m_stop;
};

} // namespace

// Value 2 in flags asks for an alertable wait, which can end with WAIT_IO_COMPLETION. A non-zero
// wake mask fails with the last error set, the form in which Wait and WaitForHandles expect a
// failure.
std::uint32_t OrnWaitSet::WaitPrimitive(std::uint32_t count, const HANDLE* handles, bool waitForAny,
                                        std::uint32_t ms, std::uint32_t wakeMask, std::uint32_t flags)
{
    if (wakeMask == 0) {
        return WaitForMultipleObjectsEx(count, handles, !waitForAny, ms, (flags & 2) != 0);
    }
    // The message-aware waits belong to a user-interface library that this
    // process never loads.
    SetLastError(kErrorProcNotFound);
    return WAIT_FAILED;
}

OrnCode OrnWaitSet::OnMessageInput()
{
    return rc::NotImplemented;
}

OrnCode OrnWaitSet::AddHandle(OrnBasWaitable* waitable)
{
    for (OrnBasWaitable* present : m_waitables) {
        if (present == waitable) {
            return rc::WaitableAddedTwice;
        }
    }
    const OrnCode code = m_waitables.PushBack(waitable);
    if (OrnFailed(code)) {
        return code;
    }
    return EntryCount() > kMaxHandles ? rc::TooManyWaitablesAdded : rc::Ok;
}

OrnCode OrnWaitSet::AddWaitSource(IOrnWaitSource* source)
{
    for (IOrnWaitSource* present : m_sources) {
        if (present == source) {
            return rc::WaitableAddedTwice;
        }
    }
    const OrnCode code = m_sources.PushBack(source);
    if (OrnFailed(code)) {
        return code;
    }
    return EntryCount() > kMaxHandles ? rc::TooManyWaitablesAdded : rc::Ok;
}

bool OrnWaitSet::RemoveHandle(OrnBasWaitable* waitable)
{
    for (OrnBasWaitable** p = m_waitables.begin(); p != m_waitables.end(); ++p) {
        if (*p == waitable) {
            m_waitables.EraseAt(p);
            return true;
        }
    }
    return false;
}

void OrnWaitSet::Clear()
{
    m_waitables.EraseRange(m_waitables.begin(), m_waitables.end());
    m_sources.EraseRange(m_sources.begin(), m_sources.end());
}

// Follows the forwards of a waitable to the object that has the handle, and accepts only handle
// resources and sources of kind 1. One unusable entry empties the whole list, so no wait runs on
// just a part of the set.
OrnCode OrnWaitSet::BuildHandles()
{
    m_handles.EraseRange(m_handles.begin(), m_handles.end());
    OrnCode code = m_handles.Reserve(EntryCount());
    if (OrnSucceeded(code)) {
        for (OrnBasWaitable* waitable : m_waitables) {
            const OrnBasWaitable* target = OrnBasWaitable::Follow(waitable);
            if (target == nullptr || target->GetResourceType() != OrnBasWaitable::ResourceHandle) {
                code = rc::BadArgument;
                break;
            }
            (void)m_handles.PushBack(target->GetHandle()); // reserved above
        }
    }
    if (OrnSucceeded(code)) {
        for (IOrnWaitSource* source : m_sources) {
            if (source->GetKind() != 1) {
                code = rc::BadArgument;
                break;
            }
            (void)m_handles.PushBack(source->GetHandle()); // reserved above
        }
    }
    if (OrnFailed(code)) {
        m_handles.EraseRange(m_handles.begin(), m_handles.end());
    }
    return code;
}

OrnCode OrnWaitSet::Wait(std::int32_t ms, OrnWaitRecord* record)
{
    const std::size_t total = EntryCount();
    if (total == 0) {
        return rc::WaitSetEmpty;
    }
    if (total > kMaxHandles) {
        return rc::TooManyWaitables;
    }
    const OrnCode built = BuildHandles();
    if (OrnFailed(built)) {
        return built;
    }
    const auto count = static_cast<std::uint32_t>(m_handles.Size());
    // ms -1 turns into 0xFFFFFFFF, the system's value for no limit.
    const std::uint32_t status =
        WaitPrimitive(count, m_handles.Data(), true, static_cast<std::uint32_t>(ms), 0, 0);
    std::uint32_t index;
    OrnCode result;
    if (status < count) {
        index = status;
        result = rc::Ok;
    } else if (status >= WAIT_ABANDONED_0 && status < WAIT_ABANDONED_0 + count) {
        // Status 129 means that position 1 was a mutex whose owner ended without releasing it.
        // This thread owns it now, so the record is filled as for a normal signal.
        index = status - WAIT_ABANDONED_0;
        result = rc::AbandonedWait;
    } else if (status == WAIT_TIMEOUT) {
        return rc::TimeOut;
    } else if (status == WAIT_IO_COMPLETION) {
        return rc::WaitIoCompletion;
    } else {
        return OrnCreateErrorCodeFromWin32(GetLastError());
    }
    if (record != nullptr) {
        // With 3 waitables and 2 sources, index 4 is m_sources[1].
        if (index < m_waitables.Size()) {
            *record = {m_waitables[index], kTagWaitable};
        } else {
            *record = {m_sources[index - m_waitables.Size()], kTagWaitSource};
        }
    }
    return result;
}

OrnCode OrnWaitSet::WaitForSignalled(std::int32_t ms, OrnVector<OrnWaitRecord>* records)
{
    if (EntryCount() == 0) {
        return rc::WaitSetEmpty;
    }
    OrnCode code = BuildHandles();
    if (OrnFailed(code)) {
        return code;
    }
    const std::size_t n = m_handles.Size();
    code = m_signalled.Resize(n);
    if (OrnFailed(code)) {
        return code;
    }
    // Clears what an earlier wait may have left, since WaitForHandles sets flags but does not
    // clear them.
    for (std::size_t i = 0; i < n; ++i) {
        m_signalled[i] = 0;
    }
    code = WaitForHandles(this, static_cast<std::uint32_t>(n), m_handles.Data(), m_signalled.Data(), ms,
                          records != nullptr, nullptr);
    if (OrnFailed(code) || records == nullptr) {
        return code;
    }
    const std::size_t waitables = m_waitables.Size();
    for (std::size_t i = 0; i < n; ++i) {
        if (m_signalled[i] == 0) {
            continue;
        }
        OrnWaitRecord record = i < waitables ? OrnWaitRecord{m_waitables[i], kTagWaitable}
                                             : OrnWaitRecord{m_sources[i - waitables], kTagWaitSource};
        const OrnCode added = records->PushBack(record);
        if (OrnFailed(added)) {
            return added;
        }
    }
    return code;
}

OrnCode OrnWaitSet::WaitForSignalled(std::int32_t ms, void** objects, std::uint32_t* count)
{
    if (objects == nullptr) {
        return WaitForSignalled(ms, static_cast<OrnVector<OrnWaitRecord>*>(nullptr));
    }
    OrnVector<OrnWaitRecord> records;
    const OrnCode code = WaitForSignalled(ms, &records);
    if (OrnFailed(code)) {
        return code;
    }
    // Entries beyond the room are left out without an error, so a caller that needs them all
    // passes room for the whole set. When the wait fails, *count keeps its old value.
    const std::uint32_t room = count != nullptr ? *count : 1;
    std::uint32_t copied = 0;
    for (; copied < room && copied < records.Size(); ++copied) {
        objects[copied] = records[copied].object;
    }
    if (count != nullptr) {
        *count = copied;
    }
    return code;
}

// Puts its own share, the extra handle and the relay into one list of at most 64. For 200 handles
// and no extra, this call keeps 63 and its relay gets 137; with the stop event as extra handle,
// that one keeps 62 and relays 75, the next keeps 62 and the last takes 13. The first pass blocks
// for ms; with collect, later passes poll the rest of the own share.
OrnCode OrnWaitSet::WaitForHandles(OrnWaitSet* primitive, std::uint32_t n, const HANDLE* handles,
                                   std::uint8_t* flags, std::int32_t ms, bool collect, HANDLE extra)
{
    // Own share k, then the extra handle, then the relay's thread handle.
    const std::uint32_t room = extra == nullptr ? kMaxHandles : kMaxHandles - 1;
    const bool relayed = n > room;
    const std::uint32_t k = relayed ? room - 1 : n;
    HANDLE list[kMaxHandles];
    std::uint32_t listCount = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
        list[listCount++] = handles[i];
    }
    // Placed after the own handles because a wait reports the lowest signalled index: a handle
    // that is already signalled wins over the stop event.
    if (extra != nullptr) {
        list[listCount++] = extra;
    }

    OrnBasEvent stop;
    RelayThread* relay = nullptr;
    if (relayed) {
        OrnCode code = stop.Create(OrnBasEvent::ManualReset, false);
        if (OrnFailed(code)) {
            return code;
        }
        // The relay writes flags from k on and this thread those below k, so the two share the
        // array without a lock.
        relay = new (std::nothrow)
            RelayThread(primitive, n - k, handles + k, flags + k, ms, collect, stop.GetHandle());
        if (relay == nullptr) {
            return rc::OutOfMemory;
        }
        code = relay->Initialize(nullptr);
        if (OrnSucceeded(code)) {
            code = relay->StartThread(0, nullptr, 0, nullptr);
        }
        if (OrnFailed(code)) {
            delete relay;
            return code;
        }
        list[listCount++] = relay->GetHandle();
    }

    OrnCode result = rc::Ok;
    std::uint32_t start = 0;
    bool first = true;
    for (;;) {
        // Later passes start just behind the last hit, so a handle that stays signalled is counted
        // once and the loop ends after at most k hits. They leave out the extra handle and the
        // relay.
        const HANDLE* passList = first ? list : list + start;
        const std::uint32_t passCount = first ? listCount : k - start;
        if (!first && passCount == 0) {
            break;
        }
        const std::uint32_t status = primitive->WaitPrimitive(
            passCount, passList, true, first ? static_cast<std::uint32_t>(ms) : 0, 0, 0);
        const bool wasFirst = first;
        first = false;
        std::uint32_t i;
        if (status < passCount) {
            i = status;
        } else if (status >= WAIT_ABANDONED_0 && status < WAIT_ABANDONED_0 + passCount) {
            i = status - WAIT_ABANDONED_0;
        } else if (status == passCount) {
            result = primitive->OnMessageInput();
            continue;
        } else if (status == WAIT_TIMEOUT) {
            // Only a time-out of the first pass means that nothing was signalled; a later one
            // means that polling found no more.
            if (wasFirst) {
                result = rc::TimeOut;
            }
            break;
        } else {
            result = OrnCreateErrorCodeFromWin32(GetLastError());
            break;
        }
        // Back to a position in list: a hit at 2 sets start to 3, and a hit at 1 in the next pass
        // is then 3 + 1 = 4.
        const std::uint32_t p = (wasFirst ? 0 : start) + i;
        if (p >= k) {
            result = rc::TimeOut; // the extra handle or the relay ended the wait
            break;
        }
        result = rc::Ok;
        if (!collect) {
            break;
        }
        flags[p] = 1;
        start = p + 1;
    }

    // Setting stop ends the relay's wait. The relay must be gone before the return because it uses
    // the caller's handles and flags.
    if (relay != nullptr) {
        (void)stop.Set();
        (void)relay->StopThread(-1); // its exit code below tells the result
        std::uint32_t exitCode = 0;
        const OrnCode read = relay->GetThreadExitCode(&exitCode);
        // An own hit or error stands unless the exit code cannot be read. TimeOut means that this
        // share had no hit, so the relay's code decides; that is TimeOut too when the relay was
        // merely stopped.
        if (OrnFailed(read)) {
            result = read;
        } else if (result == rc::TimeOut) {
            result = static_cast<OrnCode>(exitCode);
        }
        delete relay;
    }
    return result;
}
