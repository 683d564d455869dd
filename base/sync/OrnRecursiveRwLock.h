// Reader-writer lock that its exclusive owner may re-enter (shared takes
// included), that lets a reader re-enter its shared hold even while writers
// wait, and that refuses to turn a shared hold into an exclusive one
// (0xE0010055). Waiting writers block new readers; a writer's release lets
// all waiting readers in together; the last reader hands the lock to one
// waiting writer.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasSemaphore.h"

#include <cstdint>

class OrnRecursiveRwLock {
public:
    OrnRecursiveRwLock() = default;
    virtual ~OrnRecursiveRwLock();
    OrnRecursiveRwLock(const OrnRecursiveRwLock&) = delete;
    OrnRecursiveRwLock& operator=(const OrnRecursiveRwLock&) = delete;

    // Creates the section, the writer event and the reader semaphore; a
    // failure undoes what was created before it.
    [[nodiscard]] OrnCode Initialize();

    [[nodiscard]] OrnCode AcquireExclusive();
    [[nodiscard]] OrnCode AcquireShared();
    // One per successful acquire, on the same thread. 0xE0010010 for a shared
    // release by a thread that holds no shared take.
    [[nodiscard]] OrnCode Release();

    // Number of reader records beyond the one inside the object.
    std::uint32_t ReaderRecordCapacityForTesting() const { return m_recordCount; }

private:
    struct ThreadRecord {
        std::uint32_t threadId;
        std::uint32_t count;
    };

    // T's own record (owner, first reader, array), else a free one (the
    // array grows when none is left); null when growing fails.
    ThreadRecord* FindRecord(std::uint32_t threadId, bool takeFree);

    OrnCriticalSection m_section;
    OrnBasEvent m_writerEvent;
    OrnBasSemaphore m_readerSemaphore;
    std::uint32_t m_holders = 0;
    std::uint32_t m_waitingWriters = 0;
    std::uint32_t m_waitingReaders = 0;
    ThreadRecord m_owner{0, 0};
    ThreadRecord m_firstReader{0, 0};
    ThreadRecord* m_records = nullptr;
    std::uint32_t m_recordCount = 0;
    std::uint32_t m_exclusive = 0;
};

// Releases once at the end of its scope when it holds the lock.
class OrnRwLockScope {
public:
    OrnRwLockScope() = default;
    ~OrnRwLockScope() { Reset(); }
    OrnRwLockScope(const OrnRwLockScope&) = delete;
    OrnRwLockScope& operator=(const OrnRwLockScope&) = delete;

    [[nodiscard]] OrnCode AcquireShared(OrnRecursiveRwLock& lock);
    [[nodiscard]] OrnCode AcquireExclusive(OrnRecursiveRwLock& lock);
    // Releases when held and clears both fields.
    void Reset();
    bool IsHeld() const { return m_held != 0; }

private:
    OrnRecursiveRwLock* m_lock = nullptr;
    std::uint8_t m_held = 0;
};
