// The system library's spin lock and its scope holder. The lock is one
// atomic flag that is clear at load, so it can guard module-wide state
// before any constructor has run and after every destructor has.
#pragma once

#include <atomic>
#include <thread>

class OrnSpinLock {
public:
    constexpr OrnSpinLock() noexcept = default;
    OrnSpinLock(const OrnSpinLock&) = delete;
    OrnSpinLock& operator=(const OrnSpinLock&) = delete;

    void Lock() noexcept
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
            // Spin on a plain load, giving the processor away while another
            // holder works (holders may run long set-up steps).
            while (m_flag.test(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    bool TryLock() noexcept { return !m_flag.test_and_set(std::memory_order_acquire); }
    void Unlock() noexcept { m_flag.clear(std::memory_order_release); }

private:
    std::atomic_flag m_flag; // clear
};

// Holds the lock from construction (when `acquire` is set) or from Acquire
// until Release or destruction.
class OrnSpinLockLocker {
public:
    OrnSpinLockLocker(OrnSpinLock& lock, bool acquire) noexcept : m_lock(lock)
    {
        if (acquire) {
            Acquire();
        }
    }
    ~OrnSpinLockLocker() { Release(); }
    OrnSpinLockLocker(const OrnSpinLockLocker&) = delete;
    OrnSpinLockLocker& operator=(const OrnSpinLockLocker&) = delete;

    void Acquire() noexcept
    {
        if (!m_held) {
            m_lock.Lock();
            m_held = true;
        }
    }
    void Release() noexcept
    {
        if (m_held) {
            m_held = false;
            m_lock.Unlock();
        }
    }

private:
    OrnSpinLock& m_lock;
    bool m_held = false;
};
