/*
 * Admits one writer or several readers and counts re-entry per thread. A briefly held critical
 * section guards the counters and thread records; threads that must wait leave it and block on an
 * auto-reset event (writers) or a semaphore (readers). The releasing thread sets m_holders and
 * m_exclusive on behalf of those it wakes before it signals them, so a newcomer never finds the
 * lock free in between. Initialize must succeed before the lock is used.
 */
#include "base/sync/OrnRecursiveRwLock.h"

#include "platform/nt/NtThread.h"

#include <cstring>
#include <new>

OrnRecursiveRwLock::~OrnRecursiveRwLock()
{
    delete[] m_records;
    m_records = nullptr;
    m_writerEvent.Destroy();
    m_readerSemaphore.Destroy();
    (void)m_section.Delete();
}

OrnCode OrnRecursiveRwLock::Initialize()
{
    OrnCode code = m_section.Initialize();
    if (OrnFailed(code)) {
        return code;
    }
    // Each failure from here on undoes the earlier steps before returning.
    code = m_writerEvent.Create(OrnBasEvent::AutoReset, false);
    if (OrnFailed(code)) {
        (void)m_section.Delete();
        return code;
    }
    code = m_readerSemaphore.Create(0, 0x7FFFFFFF);
    if (OrnFailed(code)) {
        m_writerEvent.Destroy();
        (void)m_section.Delete();
        return code;
    }
    return rc::Ok;
}

// Searches the owner, the first reader, then the array. With takeFree it falls back to a zeroed
// slot, which stays unclaimed until the caller writes its id, so callers compare threadId to tell
// the cases apart. Call it with m_section held and drop the pointer before leaving the section,
// since growth replaces the array.
OrnRecursiveRwLock::ThreadRecord* OrnRecursiveRwLock::FindRecord(std::uint32_t threadId, bool takeFree)
{
    if (threadId != 0 && m_owner.threadId == threadId) {
        return &m_owner;
    }
    if (m_firstReader.threadId == threadId) {
        return &m_firstReader;
    }
    for (std::uint32_t i = 0; i < m_recordCount; ++i) {
        if (m_records[i].threadId == threadId) {
            return &m_records[i];
        }
    }
    if (!takeFree) {
        return nullptr;
    }
    if (m_firstReader.threadId == 0) {
        return &m_firstReader;
    }
    for (std::uint32_t i = 0; i < m_recordCount; ++i) {
        if (m_records[i].threadId == 0) {
            return &m_records[i];
        }
    }
    // Sizes run 3, 7, 11. The old records keep their indexes, so the first new slot is at the old
    // count; when memory runs out the old array stays in place.
    const std::uint32_t grown = m_recordCount == 0 ? 3 : m_recordCount + 4;
    auto* records = new (std::nothrow) ThreadRecord[grown];
    if (records == nullptr) {
        return nullptr;
    }
    std::memset(records, 0, sizeof(ThreadRecord) * grown);
    if (m_recordCount != 0) {
        std::memcpy(records, m_records, sizeof(ThreadRecord) * m_recordCount);
    }
    delete[] m_records;
    m_records = records;
    ThreadRecord* first = &m_records[m_recordCount];
    m_recordCount = grown;
    return first;
}

OrnCode OrnRecursiveRwLock::AcquireExclusive()
{
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_section);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint32_t self = GetCurrentThreadId();
    if (m_holders == 0) {
        m_exclusive = 1;
        m_owner = {self, 1};
        m_holders = 1;
        return rc::Ok;
    }
    if (m_exclusive != 0 && m_owner.threadId == self) {
        ++m_owner.count; // depth
        return rc::Ok;
    }
    if (m_exclusive == 0) {
        const ThreadRecord* own = FindRecord(self, true);
        // A reader waiting here for exclusive access would wait for its own shared hold to end, so
        // it is refused.
        if (own != nullptr && own->threadId == self) {
            return rc::AlreadyOpened;
        }
    }
    ++m_waitingWriters;
    hold.Release();
    code = m_writerEvent.Wait(-1);
    (void)hold.Acquire(m_section);
    --m_waitingWriters;
    // A handover may have happened although the wait failed. Polling once takes such a signal;
    // otherwise the lock would stay assigned to a thread that had given up.
    if (OrnSucceeded(code) || OrnSucceeded(m_writerEvent.Wait(0))) {
        // The releasing thread set holders and exclusive on our behalf.
        m_owner = {self, 1};
        return rc::Ok;
    }
    return code;
}

OrnCode OrnRecursiveRwLock::AcquireShared()
{
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_section);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint32_t self = GetCurrentThreadId();
    if (m_holders == 0) {
        m_firstReader = {self, 1};
        m_holders = 1;
        m_exclusive = 0;
        return rc::Ok;
    }
    if (m_exclusive != 0 && m_owner.threadId == self) {
        ++m_owner.count; // a writer's shared take counts in its depth
        return rc::Ok;
    }
    ThreadRecord* record = nullptr;
    if (m_exclusive == 0) {
        record = FindRecord(self, true);
        if (record != nullptr && record->threadId == self) {
            ++record->count; // re-entry, even while writers wait
            return rc::Ok;
        }
        // New readers queue behind waiting writers, so a steady stream of readers cannot keep a
        // writer out.
        if (record != nullptr && m_waitingWriters == 0) {
            *record = {self, 1};
            ++m_holders;
            return rc::Ok;
        }
    } else {
        record = FindRecord(self, true);
    }
    if (record == nullptr) {
        return rc::OutOfMemory;
    }
    // Held exclusively by another thread, or writers wait: queue. The record
    // is filled now so that the releasing thread can count us as a holder.
    *record = {self, 1};
    ++m_waitingReaders;
    hold.Release();
    code = m_readerSemaphore.Wait(-1);
    (void)hold.Acquire(m_section);
    if (OrnSucceeded(code) || OrnSucceeded(m_readerSemaphore.Wait(0))) {
        return rc::Ok;
    }
    // Looked up again because another thread may have replaced the array while the section was
    // free.
    ThreadRecord* own = FindRecord(self, false);
    if (own != nullptr) {
        *own = {0, 0};
    }
    --m_waitingReaders;
    return code;
}

OrnCode OrnRecursiveRwLock::Release()
{
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_section);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_exclusive != 0) {
        // A thread that took the lock exclusively and then shared has count 2: its first release
        // leaves 1 and keeps the lock, its second goes on.
        if (--m_owner.count != 0) {
            return rc::Ok;
        }
        m_owner = {0, 0};
        --m_holders;
        if (m_holders != 0) {
            return rc::Ok;
        }
        // Queued readers go first here, while the last reader below prefers a writer, so neither
        // side shuts out the other. With three readers queued, m_holders becomes 3 and the
        // semaphore is released by 3, one unit each.
        if (m_waitingReaders != 0) {
            m_exclusive = 0;
            const std::uint32_t readers = m_waitingReaders;
            m_holders = readers;
            m_waitingReaders = 0;
            return m_readerSemaphore.Release(static_cast<std::int32_t>(readers));
        }
        if (m_waitingWriters == 0) {
            m_exclusive = 0;
            return rc::Ok;
        }
        // m_owner stays zero until the woken writer fills it in; until then other threads see an
        // exclusive hold that is not theirs and queue.
        m_holders = 1;
        m_exclusive = 1;
        return m_writerEvent.Set();
    }

    const std::uint32_t self = GetCurrentThreadId();
    ThreadRecord* record = FindRecord(self, false);
    if (record == nullptr || record->count == 0) {
        return rc::NotHeldShared;
    }
    if (--record->count != 0) {
        return rc::Ok;
    }
    *record = {0, 0};
    --m_holders;
    if (m_holders != 0) {
        return rc::Ok;
    }
    if (m_waitingWriters == 0) {
        if (m_waitingReaders != 0) {
            const std::uint32_t readers = m_waitingReaders;
            m_holders = readers;
            m_waitingReaders = 0;
            return m_readerSemaphore.Release(static_cast<std::int32_t>(readers));
        }
        return rc::Ok;
    }
    m_holders = 1;
    m_exclusive = 1;
    return m_writerEvent.Set();
}

OrnCode OrnRwLockScope::AcquireShared(OrnRecursiveRwLock& lock)
{
    // The old hold is given up before the new one is requested, so after a failure the scope holds
    // nothing.
    Reset();
    const OrnCode code = lock.AcquireShared();
    if (OrnSucceeded(code)) {
        m_lock = &lock;
        m_held = 1;
    }
    return code;
}

OrnCode OrnRwLockScope::AcquireExclusive(OrnRecursiveRwLock& lock)
{
    Reset();
    const OrnCode code = lock.AcquireExclusive();
    if (OrnSucceeded(code)) {
        m_lock = &lock;
        m_held = 1;
    }
    return code;
}

void OrnRwLockScope::Reset()
{
    if (m_held != 0 && m_lock != nullptr) {
        (void)m_lock->Release();
    }
    m_lock = nullptr;
    m_held = 0;
}
