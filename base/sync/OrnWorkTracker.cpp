/*
 * Keeps a count per key and one total of outstanding work. Once m_closing is set, Enter and Begin
 * refuse, and the End that brings the total to zero sets the drained event.
 */
#include "base/sync/OrnWorkTracker.h"

#include "base/sync/OrnCriticalSection.h"

#include <new>

OrnCode OrnWorkTracker::Enter(IOrnCancellable* key)
{
    if (m_closing != 0) {
        return rc::TimerStopping;
    }
    try {
        // Can throw for a new key, so it comes before the total is raised.
        ++m_keys[key];
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    ++m_outstanding;
    return rc::Ok;
}

void OrnWorkTracker::Leave(IOrnCancellable* key, bool endOutstanding)
{
    auto it = m_keys.find(key);
    if (it != m_keys.end() && --it->second == 0) {
        m_keys.erase(it);
    }
    if (endOutstanding) {
        End();
    }
}

OrnCode OrnWorkTracker::Begin()
{
    if (m_closing != 0) {
        return rc::TimerStopping;
    }
    ++m_outstanding;
    return rc::Ok;
}

void OrnWorkTracker::End()
{
    if (m_outstanding > 0 && --m_outstanding == 0 && m_closing != 0) {
        (void)m_drained.Set();
    }
}

OrnCode OrnWorkTracker::Close()
{
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(*m_lock);
    // Set before the cancels, so that no key enters while they are going on.
    m_closing = 1;
    // A cancel only queues a completion; the key leaves when it is delivered.
    for (const auto& entry : m_keys) {
        entry.first->Cancel();
    }
    if (m_outstanding == 0) {
        (void)m_drained.Set();
        return rc::TrackerDrained;
    }
    return rc::Ok;
}
