// A critical section that reports every failure as a result code, and the
// scope holder through which code enters and leaves one.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/nt/NtCriticalSection.h"
#include "platform/nt/NtStatus.h"

#include <cstdint>

class OrnCriticalSection {
public:
    OrnCriticalSection() = default;
    // Deletes the section when initialised; the result is dropped.
    ~OrnCriticalSection() { (void)Delete(); }
    OrnCriticalSection(const OrnCriticalSection&) = delete;
    OrnCriticalSection& operator=(const OrnCriticalSection&) = delete;

    [[nodiscard]] OrnCode Initialize();
    // 0 and nothing done when not initialised.
    [[nodiscard]] OrnCode Delete();
    // Entering and leaving directly, for code that does not use a holder.
    // On an initialised section neither fails, so callers drop the code.
    [[nodiscard]] OrnCode Enter();
    [[nodiscard]] OrnCode Leave();

    bool IsInitialized() const { return m_initialised != 0; }
    // Whether the calling thread holds the section.
    bool IsHeldByCurrentThread() { return RtlIsCriticalSectionLockedByThread(&m_section); }

    // The status rule of the locks: top bit clear is success; 0x80000005
    // becomes 0xE0010044; any other failure its Win32 error with the
    // status's severity.
    [[nodiscard]] static OrnCode CodeFromStatus(NTSTATUS status);

private:
    RTL_CRITICAL_SECTION m_section;
    std::uint8_t m_initialised = 0;
};

class OrnCriticalSectionLock {
public:
    OrnCriticalSectionLock() = default;
    ~OrnCriticalSectionLock() { Release(); }
    OrnCriticalSectionLock(const OrnCriticalSectionLock&) = delete;
    OrnCriticalSectionLock& operator=(const OrnCriticalSectionLock&) = delete;

    // Enters the new section first, then leaves the one held before, so that
    // re-acquiring the held section never leaves it free in between. When
    // the entry fails the holder holds nothing (on an initialised section it
    // does not, so callers drop the code).
    [[nodiscard]] OrnCode Acquire(OrnCriticalSection& section);
    void Release();

    OrnCriticalSection* Held() const { return m_held; }

private:
    OrnCriticalSection* m_held = nullptr;
};
