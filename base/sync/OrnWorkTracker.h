// Counts work that a dispatcher still owes to one owner: keyed entries
// (each key can cancel its own work) and outstanding completions. Closing
// cancels every key; the drained event is set once nothing is outstanding.
// Every operation runs under the dispatcher's lock (Close takes it).
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnBasEvent.h"

#include <cstdint>
#include <map>

class OrnCriticalSection;

// A tracked key: position 2 cancels the key's pending work.
class IOrnCancellable {
public:
    virtual ~IOrnCancellable() = default;
    virtual void Cancel() = 0;
};

class OrnWorkTracker {
public:
    explicit OrnWorkTracker(OrnCriticalSection* dispatcherLock = nullptr) : m_lock(dispatcherLock) {}
    void SetDispatcherLock(OrnCriticalSection* dispatcherLock) { m_lock = dispatcherLock; }
    virtual ~OrnWorkTracker() = default;

    // Creates the drained event (manual reset, not signalled).
    [[nodiscard]] OrnCode Initialize() { return m_drained.Create(OrnBasEvent::ManualReset, false); }

    // 0xA0010089 while closing.
    [[nodiscard]] virtual OrnCode Enter(IOrnCancellable* key);
    virtual void Leave(IOrnCancellable* key, bool endOutstanding);
    [[nodiscard]] virtual OrnCode Begin();
    virtual void End();
    // 0x6001008F when nothing was outstanding (drained at once), else 0.
    [[nodiscard]] OrnCode Close();

    OrnBasEvent& Drained() { return m_drained; }
    bool IsClosing() const { return m_closing != 0; }
    std::uint64_t Outstanding() const { return m_outstanding; }

private:
    OrnCriticalSection* m_lock;
    std::map<IOrnCancellable*, std::uint64_t> m_keys;
    std::uint8_t m_closing = 0;
    std::uint64_t m_outstanding = 0;
    OrnBasEvent m_drained;
};
